#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rpc {

// Called from the handler of an ordered method (server::mark_ordered): what must come before the
// connection's later ordered calls is done, so the next may begin. Does nothing on other threads
// or when called again.
void call_under_way();

namespace internal {

// The turns of one connection's ordered calls: each call takes a ticket as it is handed over,
// in the order the calls came, and begins once the turn reaches its ticket; the turn moves on
// when the call says it is under way or ends. Shared with the threads running the calls.
class call_turns {
 public:
  std::uint64_t take_ticket() { return issued_++; }  // the connection's loop only

  // While it lives, the calling thread runs the call of `ticket`: it waits for its turn (or the
  // connection's end) first, and gives the turn on when told or at its end.
  class running {
   public:
    running(std::shared_ptr<call_turns> turns, std::uint64_t ticket);
    ~running();
    running(const running&) = delete;
    running& operator=(const running&) = delete;
    void under_way();

   private:
    std::shared_ptr<call_turns> turns_;
    std::uint64_t ticket_;
    bool given_on_ = false;
    running* outer_;
  };

  // The connection is gone: no turn is waited for any more.
  void end();

 private:
  std::uint64_t issued_ = 0;
  std::mutex mutex_;
  std::condition_variable moved_;
  std::uint64_t turn_ = 0;
  bool ended_ = false;
};

}  // namespace internal
}  // namespace rpc
