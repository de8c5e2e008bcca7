#include "mprpc/reply_zone.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <msgpack.hpp>

namespace rpc::internal {
namespace {

// A finalizer that marks the zone emptied.
void mark(void* flag) {
  *static_cast<bool*>(flag) = true;
}

TEST(SmallReplyZone, TheLastZoneLentIsEmptiedAndLentAgainOnItsThread) {
  std::unique_ptr<msgpack::zone> zone = small_reply_zone(1000);
  const msgpack::zone* first = zone.get();
  bool emptied = false;
  zone->push_finalizer(&mark, &emptied);
  zone->allocate_no_align(5000);  // a second block, which emptying frees
  keep_small_reply_zone(zone);
  EXPECT_EQ(zone, nullptr);
  EXPECT_TRUE(emptied);
  std::unique_ptr<msgpack::zone> again = small_reply_zone(1000);
  EXPECT_EQ(again.get(), first);
  // Lent again, it is kept again; one of another block size is a new zone.
  keep_small_reply_zone(again);
  std::unique_ptr<msgpack::zone> other_size = small_reply_zone(2000);
  EXPECT_NE(other_size.get(), first);
}

TEST(SmallReplyZone, AnyOtherZoneIsLeftToItsOwner) {
  // Each makes, on a thread of its own, the zone then given back there.
  struct Case {
    const char* name;
    std::unique_ptr<msgpack::zone> (*given_back)();
  };
  const Case cases[] = {
      {"not lent at all",
       [] {
         return std::make_unique<msgpack::zone>(1000);
       }},
      {"lent on another thread",
       [] {
         std::unique_ptr<msgpack::zone> zone;
         std::thread([&zone] {
           zone = small_reply_zone(1000);
         }).join();
         return zone;
       }},
      {"lent before the last one",
       [] {
         std::unique_ptr<msgpack::zone> zone = small_reply_zone(1000);
         small_reply_zone(1000).reset();
         return zone;
       }},
      {"lent last while the thread keeps one",
       [] {
         std::unique_ptr<msgpack::zone> kept = small_reply_zone(1000);
         keep_small_reply_zone(kept);
         return small_reply_zone(2000);  // of another size: not the kept one
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread([&c] {
      std::unique_ptr<msgpack::zone> zone = c.given_back();
      const msgpack::zone* before = zone.get();
      keep_small_reply_zone(zone);
      EXPECT_EQ(zone.get(), before);
    }).join();
  }
}

}  // namespace
}  // namespace rpc::internal
