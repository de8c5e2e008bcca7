#include "mprpc/client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mprpc/server.h"
#include "mprpc/tests/test_methods.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::bind_test_methods(server_);
    server_.suppress_exceptions(true);
    server_.async_run(4);
  }

  server server_{"127.0.0.1", 0};
};

// Whichever thread reads the socket, each reply reaches its own caller: synchronous callers
// read for each other and for the asynchronous calls, and hand the socket over when done.
TEST_F(ClientTest, CallersOnSeveralThreadsEachGetTheirOwnReplies) {
  client caller("127.0.0.1", server_.port());
  caller.set_timeout(20s);  // a lost hand-over fails the call instead of hanging the test
  constexpr int kThreads = 4;
  constexpr int kCalls = 300;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        if (i % 3 == 0) {
          pending_reply later = caller.async_call("add", t, i);
          wrong[t] += caller.call("add", i, 1).get().as<int>() == i + 1 ? 0 : 1;
          wrong[t] += later.get().get().as<int>() == t + i ? 0 : 1;
        } else {
          wrong[t] += caller.call("add", t * 1000, i).get().as<int>() == t * 1000 + i ? 0 : 1;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST_F(ClientTest, ASynchronousCallIsAnsweredWhileAnAsynchronousOneWaits) {
  struct order {
    const char* name;
    int slow_ms;  // the asynchronous call's
  };
  const order cases[] = {
      {"the asynchronous reply comes first", 0},
      {"the synchronous reply comes first", 200},
  };
  client caller("127.0.0.1", server_.port());
  caller.set_timeout(20s);
  for (const order& c : cases) {
    SCOPED_TRACE(c.name);
    pending_reply slow = caller.async_call("sleep", c.slow_ms);
    EXPECT_EQ(caller.call("add", 2, 3).get().as<int>(), 5);
    EXPECT_TRUE(slow.get().get().is_nil());
  }
}

TEST_F(ClientTest, AConnectionTheServerClosesFailsEveryCallThatWaits) {
  client caller("127.0.0.1", server_.port());
  caller.set_timeout(20s);  // a waiter left asleep fails with a time-out, not "closed"
  ASSERT_TRUE(caller.call("ping").get().as<bool>());  // the server has the connection now
  pending_reply waiting = caller.async_call("sleep", 1000);
  server_.close_sessions();
  EXPECT_THAT(
      [&] {
        caller.call("sleep", 1000);
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("closed")));
  EXPECT_THAT(
      [&] {
        waiting.get();
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("no reply to 'sleep'")));
}

// A peer that resets the connection before the client's reader has seen anything: the failed
// send reports the same "closed" as a close seen by a read, and the client stays closed.
TEST(ClientResetTest, ASendToAResetConnectionFailsAsClosed) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  client caller("127.0.0.1", ntohs(address.sin_port));
  caller.set_timeout(20s);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  const linger reset{1, 0};  // close with a reset rather than an orderly end
  ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  ::close(accepted);
  ::close(listener);

  for (const char* attempt : {"first call", "second call"}) {
    SCOPED_TRACE(attempt);
    EXPECT_THAT(
        [&] {
          caller.call("ping");
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("closed")));
  }
}

}  // namespace
}  // namespace rpc
