#include "mprpc/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "corelib/physics/tests/capturing_logger.h"
#include "mprpc/client.h"
#include "mprpc/limits.h"
#include "mprpc/object_writer.h"
#include "mprpc/protocol.h"
#include "mprpc/tests/raw_connection.h"
#include "mprpc/tests/test_methods.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::packed;
using testing::raw_connection;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

std::string request(std::uint32_t msgid, const std::string& method) {
  return packed(std::make_tuple(0, msgid, method, std::make_tuple()));
}
template <typename... Args>
std::string request(std::uint32_t msgid, const std::string& method, const Args&... args) {
  return packed(std::make_tuple(0, msgid, method, std::make_tuple(args...)));
}

std::uint32_t msgid_of(const msgpack::object_handle& reply) {
  return reply.get().via.array.ptr[1].as<std::uint32_t>();
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Tries `condition` every millisecond until it holds or 30 s pass.
template <typename Condition>
bool waits_for(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Whether the kernel lists an IPv4 connection from `local_port` to `remote_port`.
bool loopback_connection_listed(std::uint16_t local_port, std::uint16_t remote_port) {
  const auto hex_port = [](std::uint16_t port) {
    char text[8];
    std::snprintf(text, sizeof(text), ":%04X", port);
    return std::string(text);
  };
  const std::string local = hex_port(local_port);
  const std::string remote = hex_port(remote_port);
  const auto ends_with = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string from;
    std::string to;
    fields >> slot >> from >> to;
    if (ends_with(from, local) && ends_with(to, remote)) {
      return true;
    }
  }
  return false;
}

class ServerTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kWorkers = 4;

  void SetUp() override {
    server_ = std::make_unique<server>("127.0.0.1", 0);
    testing::bind_test_methods(*server_);
    server_->bind("note", [this](int n) {
      std::lock_guard<std::mutex> lock(notes_mutex_);
      notes_ += n;
      noted_.notify_all();
    });
    // Blocks until the test opens the gate.
    server_->bind("hold", [this] {
      std::unique_lock<std::mutex> lock(gate_mutex_);
      ++holding_;
      gate_changed_.notify_all();
      gate_changed_.wait(lock, [this] {
        return gate_open_;
      });
    });
    // As hold, but a waiting method, answering `n` bytes once the gate opens.
    server_->bind("wait_gate", [this](std::uint32_t n) {
      {
        std::unique_lock<std::mutex> lock(gate_mutex_);
        ++holding_;
        most_holding_ = std::max(most_holding_, holding_);
        gate_changed_.notify_all();
        gate_changed_.wait(lock, [this] {
          return gate_open_;
        });
        --holding_;
      }
      return std::vector<unsigned char>(n, 0x5a);
    });
    server_->mark_waiting("wait_gate");
    server_->bind_raw("length", 1, [](const msgpack::object& params) {
      const msgpack::object& text = params.via.array.ptr[0];
      auto zone = std::make_unique<msgpack::zone>();
      const msgpack::object size(text.type == msgpack::type::STR ? text.via.str.size : 0u);
      return msgpack::object_handle(size, std::move(zone));
    });
    server_->suppress_exceptions(true);
    server_->async_run(kWorkers);
  }

  void TearDown() override { open_gate(); }

  std::uint16_t port() const { return server_->port(); }

  // Holds the loop with calls of "hold" until its calls leave the loops (two in a row that ran
  // long), then closes the gate again with nobody holding.
  void make_hold_run_long() {
    for (std::uint32_t id = 1; id <= 2; ++id) {
      raw_connection connection(port());
      connection.send(request(id, "hold"));
      ASSERT_TRUE(holding_reaches(1));
      std::this_thread::sleep_for(2ms);  // longer than a call may hold a loop
      open_gate();
      ASSERT_TRUE(connection.read_message());
      std::lock_guard<std::mutex> lock(gate_mutex_);
      gate_open_ = false;
      holding_ = 0;
    }
  }

  bool holding_reaches(int count) {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    return gate_changed_.wait_for(lock, 5s, [&] {
      return holding_ == count;
    });
  }

  void open_gate() {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    gate_open_ = true;
    gate_changed_.notify_all();
  }

  template <typename Condition>
  bool stats_reach(Condition condition) {
    return waits_for([&] {
      return condition(server_->stats());
    });
  }

  // Waits until the notes received add up to `total`.
  bool notes_reach(int total) {
    std::unique_lock<std::mutex> lock(notes_mutex_);
    return noted_.wait_for(lock, 5s, [&] {
      return notes_ == total;
    });
  }

  std::mutex notes_mutex_;
  std::condition_variable noted_;
  int notes_ = 0;
  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  int holding_ = 0;
  int most_holding_ = 0;
  bool gate_open_ = false;
  std::unique_ptr<server> server_;
};

TEST_F(ServerTest, AnswersPingWithExactlyTheseBytes) {
  raw_connection connection(port());
  connection.send(request(7, "ping"));
  EXPECT_EQ(connection.read(5), std::string("\x94\x01\x07\xc0\xc3", 5));
}

TEST_F(ServerTest, ReadsRequestsSplitByteByByteOrSeveralToAWrite) {
  raw_connection connection(port());
  const std::string first = request(1, "add", 2, 3);
  for (char byte : first) {
    connection.send(std::string(1, byte));
  }
  auto reply = connection.read_message();
  ASSERT_TRUE(reply);
  using add_reply = std::tuple<int, std::uint32_t, msgpack::type::nil_t, int>;
  const auto [type, msgid, error, sum] = reply->get().as<add_reply>();
  EXPECT_EQ(type, 1);
  EXPECT_EQ(msgid, 1u);
  EXPECT_EQ(sum, 5);

  connection.send(request(2, "add", 1, 1) + request(3, "add", 2, 2) + request(4, "ping"));
  std::vector<std::uint32_t> answered;
  for (int i = 0; i < 3; ++i) {
    auto next = connection.read_message();
    ASSERT_TRUE(next);
    answered.push_back(msgid_of(*next));
  }
  EXPECT_THAT(answered, ::testing::UnorderedElementsAre(2u, 3u, 4u));
}

TEST_F(ServerTest, RunsNotificationsWithoutReplying) {
  raw_connection connection(port());
  connection.send(packed(std::make_tuple(2, std::string("note"), std::make_tuple(3))) +
                  packed(std::make_tuple(2, std::string("throw_std"), std::make_tuple())) +
                  request(9, "ping"));
  auto reply = connection.read_message();
  ASSERT_TRUE(reply);
  EXPECT_EQ(msgid_of(*reply), 9u);
  EXPECT_TRUE(notes_reach(3));
  EXPECT_FALSE(connection.read_message(100ms));
}

TEST_F(ServerTest, AnswersAQuickCallBeforeASlowOneOnTheSameConnection) {
  raw_connection connection(port());
  connection.send(request(1, "sleep", 500) + request(2, "ping"));
  auto first = connection.read_message();
  auto second = connection.read_message();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(msgid_of(*first), 2u);
  EXPECT_EQ(msgid_of(*second), 1u);
}

TEST_F(ServerTest, RunsAsManyCallsAtOnceAsItHasWorkersAndReservedWorkers) {
  // Generous bounds that still tell concurrent from serialised calls. The first round runs each
  // call on its connection's loop; seen to run long, the second round's run on the workers.
  const auto sleep_on_connections = [this](std::size_t connections) {
    std::vector<std::unique_ptr<client>> clients;
    for (std::size_t i = 0; i < connections; ++i) {
      clients.push_back(std::make_unique<client>("127.0.0.1", port()));
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<pending_reply> replies;
    for (auto& c : clients) {
      replies.push_back(c->async_call("sleep", 300));
    }
    for (auto& reply : replies) {
      reply.get();
    }
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_LT(sleep_on_connections(kWorkers + kReservedWorkers), 550ms);
  EXPECT_GE(sleep_on_connections(kWorkers + kReservedWorkers + 1), 550ms);
}

TEST_F(ServerTest, AMethodThatRanLongLeavesTheConnectionsLoopsToOtherCalls) {
  // Its first calls run on their connection's loop and are seen to run long.
  ASSERT_NO_FATAL_FAILURE(make_hold_run_long());
  // More connections than there are loops, so some share one: each holds, and only the workers
  // (reserved ones included, each connection having no other call) run the holds, while a ping
  // of every connection is still answered by its loop.
  const std::size_t connections = std::thread::hardware_concurrency() + 2;
  std::vector<std::unique_ptr<raw_connection>> holders;
  for (std::size_t c = 0; c < connections; ++c) {
    holders.push_back(std::make_unique<raw_connection>(port()));
    holders.back()->send(request(1, "hold"));
  }
  ASSERT_TRUE(holding_reaches(static_cast<int>(kWorkers + kReservedWorkers)));
  for (auto& holder : holders) {
    holder->send(request(2, "ping"));
    auto pong = holder->read_message();
    ASSERT_TRUE(pong);
    EXPECT_EQ(msgid_of(*pong), 2u);
  }
  {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    EXPECT_EQ(holding_, static_cast<int>(kWorkers + kReservedWorkers));
  }
  open_gate();
  for (auto& holder : holders) {
    auto held = holder->read_message();
    ASSERT_TRUE(held);
    EXPECT_EQ(msgid_of(*held), 1u);
  }
}

TEST_F(ServerTest, AConnectionsBacklogLeavesAWorkerToAnotherConnection) {
  // Seen to run long, the method's calls go to the workers.
  ASSERT_NO_FATAL_FAILURE(make_hold_run_long());
  // A backlog of holds takes the workers, and no more...
  raw_connection flood(port());
  std::string backlog;
  for (std::uint32_t id = 0; id < 50; ++id) {
    backlog += request(id, "hold");
  }
  flood.send(backlog);
  ASSERT_TRUE(holding_reaches(static_cast<int>(kWorkers)));
  // ...so another connection's hold starts at once, not behind it.
  raw_connection other(port());
  other.send(request(7, "hold"));
  ASSERT_TRUE(holding_reaches(static_cast<int>(kWorkers) + 1));
  open_gate();
  auto answer = other.read_message(30s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(msgid_of(*answer), 7u);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(flood.read_message(30s)) << "after " << i << " replies";
  }
}

TEST_F(ServerTest, AnswersEveryRequestOfADeepPipeline) {
  // More requests than a connection may have in flight: reading pauses and resumes.
  constexpr std::uint32_t kRequests = 2000;
  raw_connection connection(port());
  std::string burst;
  for (std::uint32_t id = 0; id < kRequests; ++id) {
    burst += request(id, "add", 1, 2);
  }
  connection.send(burst);
  std::vector<bool> seen(kRequests, false);
  for (std::uint32_t i = 0; i < kRequests; ++i) {
    auto reply = connection.read_message();
    ASSERT_TRUE(reply) << "after " << i << " replies";
    seen.at(msgid_of(*reply)) = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRequests);
}

TEST_F(ServerTest, AfterAHalfCloseTheRepliesOwedAreWrittenBeforeClosing) {
  struct half_close {
    const char* name;
    std::string bytes;
    std::vector<std::uint32_t> answered;
  };
  const half_close cases[] = {
      {"one request", request(1, "ping"), {1}},
      {"a slow call and a quick one", request(1, "sleep", 100) + request(2, "ping"), {1, 2}},
      {"complete requests and a partial one",
       request(1, "add", 1, 2) + request(2, "ping") + request(3, "add", 1, 2).substr(0, 3),
       {1, 2}},
  };
  for (const half_close& c : cases) {
    SCOPED_TRACE(c.name);
    raw_connection connection(port());
    connection.send(c.bytes);
    connection.shutdown_write();
    std::vector<std::uint32_t> answered;
    for (std::size_t i = 0; i < c.answered.size(); ++i) {
      auto reply = connection.read_message();
      ASSERT_TRUE(reply) << "after " << i << " replies";
      answered.push_back(msgid_of(*reply));
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, c.answered);
    EXPECT_TRUE(connection.closed_by_peer());
  }
}

TEST_F(ServerTest, CallsOfAVanishedClientThatHaveNotStartedAreSkipped) {
  // Every worker holds a call of this client, so its two notes wait in the queue; the ping after
  // them runs on the thread that reads it, before that thread takes a hold.
  auto vanishing = std::make_unique<raw_connection>(port());
  std::string calls;
  for (std::uint32_t id = 0; id < kWorkers; ++id) {
    calls += request(id, "hold");
  }
  const std::string note = packed(std::make_tuple(2, std::string("note"), std::make_tuple(1)));
  vanishing->send(calls + note + note + request(kWorkers, "ping"));
  ASSERT_TRUE(holding_reaches(kWorkers));
  ASSERT_TRUE(stats_reach([](const server_stats& now) {
    return now.calls_in_progress == kWorkers + 2;
  }));
  const std::uint16_t client_port = vanishing->local_port();
  vanishing->reset();
  // The kernel has taken the reset once it no longer lists the server's end of the connection;
  // no worker is free yet to tell the server.
  ASSERT_TRUE(waits_for([&] {
    return !loopback_connection_listed(port(), client_port);
  }));
  open_gate();
  ASSERT_TRUE(stats_reach([](const server_stats& now) {
    return now.open_connections == 0 && now.calls_in_progress == 0;
  }));
  client bystander("127.0.0.1", port());
  EXPECT_TRUE(bystander.call("ping").get().as<bool>());
  std::lock_guard<std::mutex> lock(notes_mutex_);
  EXPECT_EQ(notes_, 0);
}

TEST_F(ServerTest, AClientThatDoesNotReadItsRepliesHoldsLittleMoreThanTheQueueLimit) {
  constexpr std::uint32_t kReplyBytes = 8u << 20;
  constexpr std::uint32_t kRequests = 40;
  raw_connection greedy(port());
  std::string burst;
  for (std::uint32_t id = 0; id < kRequests; ++id) {
    burst += request(id, "blob", kReplyBytes);
  }
  greedy.send(burst);
  // Stalled: nothing runs, and the unsent replies leave no room for another.
  ASSERT_TRUE(stats_reach([](const server_stats& now) {
    return now.calls_in_progress == 0 && now.calls_held_back > 0 &&
           now.reply_bytes + kReplyBytes > kMaxQueuedReplyBytes;
  }));
  // The calls that ran counted their replies before they were made, so nothing went beyond the
  // limit but the requests themselves.
  const server_stats stalled = server_->stats();
  EXPECT_LE(stalled.peak_bytes, kMaxQueuedReplyBytes + (std::size_t{1} << 20));
  EXPECT_GT(stalled.calls_held_back, 0u);
  // The calls held back run as the client reads; every request is answered.
  std::vector<bool> seen(kRequests, false);
  for (std::uint32_t i = 0; i < kRequests; ++i) {
    auto reply = greedy.read_message(30s);
    ASSERT_TRUE(reply) << "after " << i << " replies";
    const msgpack::object& result = reply->get().via.array.ptr[3];
    ASSERT_EQ(result.type, msgpack::type::BIN);
    EXPECT_EQ(result.via.bin.size, kReplyBytes);
    seen.at(msgid_of(*reply)) = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRequests);
}

TEST_F(ServerTest, WaitingCallsLeaveTheWorkersToEveryOtherCall) {
  // As many waiting calls as workers on each of three connections, all running at once.
  constexpr int kPerConnection = static_cast<int>(kWorkers);
  std::vector<std::unique_ptr<raw_connection>> waiters;
  for (int c = 0; c < 3; ++c) {
    waiters.push_back(std::make_unique<raw_connection>(port()));
    std::string calls;
    for (int id = 0; id < kPerConnection; ++id) {
      calls += request(static_cast<std::uint32_t>(id), "wait_gate", 1);
    }
    waiters.back()->send(calls);
  }
  ASSERT_TRUE(holding_reaches(3 * kPerConnection));
  // Still waiting, the workers answer another client, and a plain call of a waiting connection.
  client bystander("127.0.0.1", port());
  EXPECT_TRUE(bystander.call("ping").get().as<bool>());
  waiters[0]->send(request(99, "add", 2, 3));
  auto sum = waiters[0]->read_message();
  ASSERT_TRUE(sum);
  EXPECT_EQ(msgid_of(*sum), 99u);
  EXPECT_EQ(sum->get().via.array.ptr[3].as<int>(), 5);
  {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    EXPECT_EQ(holding_, 3 * kPerConnection);
  }
  // The callers that waited get their replies once the wait ends.
  open_gate();
  for (auto& waiter : waiters) {
    for (int i = 0; i < kPerConnection; ++i) {
      auto reply = waiter->read_message();
      ASSERT_TRUE(reply) << "after " << i << " replies";
      EXPECT_EQ(reply->get().via.array.ptr[3].via.bin.size, 1u);
    }
  }
}

TEST_F(ServerTest, RepliesBeingMadeCountAgainstTheConnectionsBudget) {
  constexpr std::uint32_t kReplyBytes = 8u << 20;
  constexpr int kRequests = 24;
  raw_connection greedy(port());
  std::string burst;
  for (int id = 0; id < kRequests; ++id) {
    burst += request(static_cast<std::uint32_t>(id), "wait_gate", kReplyBytes);
  }
  greedy.send(burst);
  // Before any reply of the method is known, no more of its calls run than the server has
  // workers, though waiting calls have threads of their own.
  ASSERT_TRUE(holding_reaches(static_cast<int>(kWorkers)));
  ASSERT_TRUE(stats_reach([&](const server_stats& now) {
    return now.calls_held_back == kRequests - kWorkers;
  }));
  // Once they are known, calls start only while the queued and expected replies fit, and the
  // client reads nothing.
  open_gate();
  ASSERT_TRUE(stats_reach([](const server_stats& now) {
    return now.calls_in_progress == 0 && now.calls_held_back > 0 &&
           now.reply_bytes + kReplyBytes > kMaxQueuedReplyBytes;
  }));
  const server_stats stalled = server_->stats();
  EXPECT_LE(stalled.peak_bytes, kMaxQueuedReplyBytes + (std::size_t{1} << 20));
  {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    EXPECT_LE(most_holding_, static_cast<int>(kMaxQueuedReplyBytes / kReplyBytes));
  }
  // Nothing is dropped: every reply arrives whole as the client reads.
  std::vector<bool> seen(kRequests, false);
  for (int i = 0; i < kRequests; ++i) {
    auto reply = greedy.read_message(30s);
    ASSERT_TRUE(reply) << "after " << i << " replies";
    EXPECT_EQ(reply->get().via.array.ptr[3].via.bin.size, kReplyBytes);
    seen.at(msgid_of(*reply)) = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRequests);
}

TEST_F(ServerTest, PastTheServerWideCapInputWaitsWhileSmallClientsAreServed) {
  qalt::testing::CapturingLogger log;
  constexpr std::size_t kConnections = 6;
  constexpr std::uint32_t kTextBytes = 48u << 20;
  // [0, 1, "length", [a str of kTextBytes]]; every connection sends all of it but the last byte.
  std::string bytes("\x94\x00\x01\xa6length\x91\xdb", 12);
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes += static_cast<char>((kTextBytes >> shift) & 0xff);
  }
  bytes.append(kTextBytes, 't');
  const std::string_view all(bytes);
  std::vector<std::unique_ptr<raw_connection>> senders;
  std::vector<std::size_t> sent(kConnections, 0);
  for (std::size_t i = 0; i < kConnections; ++i) {
    senders.push_back(std::make_unique<raw_connection>(port()));
  }
  const auto send_what_it_takes = [&](std::size_t i, std::size_t upto) {
    sent[i] += senders[i]->send_some(all.substr(sent[i], upto - sent[i]));
    return sent[i] == upto;
  };
  // Until each connection has sent its part or waits for the server's memory.
  ASSERT_TRUE(waits_for([&] {
    std::size_t finished = 0;
    for (std::size_t i = 0; i < kConnections; ++i) {
      finished += send_what_it_takes(i, all.size() - 1) ? 1 : 0;
    }
    return finished + server_->stats().connections_waiting_for_memory >= kConnections;
  }));
  const server_stats held = server_->stats();
  EXPECT_LE(held.peak_bytes, kDefaultServerMemoryBudget + kMaxRequestBytes);
  EXPECT_GE(held.connections_waiting_for_memory, 1u);
  EXPECT_THAT(log.messages(),
              ::testing::Contains(::testing::Pair(
                  -1, HasSubstr("close to the server's memory budget of 256 MiB"))));
  client bystander("127.0.0.1", port());
  EXPECT_TRUE(bystander.call("ping").get().as<bool>());

  // Once the others go, a connection that waited is read to the end and answered.
  const auto waited = std::find_if(sent.begin(), sent.end(), [&](std::size_t count) {
    return count < all.size() - 1;
  });
  ASSERT_NE(waited, sent.end());
  const std::size_t kept = static_cast<std::size_t>(waited - sent.begin());
  for (std::size_t i = 0; i < kConnections; ++i) {
    if (i != kept) {
      senders[i]->reset();
    }
  }
  // Connections whose input waited notice the reset too, and give their memory back.
  ASSERT_TRUE(stats_reach([](const server_stats& now) {
    return now.open_connections == 2;  // the one kept and the bystander
  }));
  ASSERT_TRUE(waits_for([&] {
    return send_what_it_takes(kept, all.size());
  }));
  auto reply = senders[kept]->read_message(30s);
  ASSERT_TRUE(reply);
  using length_reply = std::tuple<int, std::uint32_t, msgpack::type::nil_t, std::uint32_t>;
  EXPECT_EQ(std::get<3>(reply->get().as<length_reply>()), kTextBytes);
}

TEST_F(ServerTest, HostileInputClosesOnlyItsConnectionAndCostsNoMemory) {
  const std::string ping_prefix("\x94\x00\x01\xa4ping", 8);
  struct hostile {
    const char* name;
    std::string bytes;
  };
  const hostile cases[] = {
      {"array header announcing 2^32-1 elements", std::string("\xdd\xff\xff\xff\xff", 5)},
      {"map header announcing 2^32-1 pairs", std::string("\xdf\xff\xff\xff\xff", 5)},
      {"4 GiB string header in the parameters", ping_prefix + "\x91\xdb\xff\xff\xff\xff"},
      {"4 GiB bin header", std::string("\xc6\xff\xff\xff\xff", 5)},
      {"a byte that is no msgpack", std::string("\xc1", 1)},
      {"nesting deeper than allowed", std::string(40, '\x91')},
      {"a value that is no message", std::string("\x05", 1)},
      {"a response sent to the server", std::string("\x94\x01\x01\xc0\xc0", 5)},
      {"a request with a negative message id", std::string("\x94\x00\xff\xa4ping\x90", 9)},
      {"a request whose method is a number", std::string("\x94\x00\x01\x05\x90", 5)},
      {"a request of three elements", std::string("\x93\x00\x01\xa4ping", 8)},
  };
  client bystander("127.0.0.1", port());
  const std::size_t resident_before = resident_bytes();
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.name);
    for (int copy = 0; copy < 10; ++copy) {
      raw_connection attacker(port());
      attacker.send(c.bytes);
      EXPECT_TRUE(attacker.closed_by_peer());
    }
    EXPECT_TRUE(bystander.call("ping").get().as<bool>());
  }
  EXPECT_LT(resident_bytes(), resident_before + (std::size_t{32} << 20));
}

TEST_F(ServerTest, TakesALargeRequestAndSendsALargeReply) {
  client caller("127.0.0.1", port());
  const std::vector<unsigned char> big(std::size_t{16} << 20, 0x5a);
  EXPECT_EQ(caller.call("echo", big).get().as<std::vector<unsigned char>>(), big);
  const auto blob = caller.call("blob", 1 << 20).get().as<std::vector<unsigned char>>();
  ASSERT_EQ(blob.size(), std::size_t{1} << 20);
  EXPECT_EQ(blob[1000], static_cast<unsigned char>(1000 % 256));
}

// A briefly waiting method starts on a thread of its own; once a call of it ran short, the next
// runs on the connection's loop like any short call, and after a long one it moves off again.
// Lock-step calls settle their small amounts with the budget as the loop leaves the connection;
// pipelined, large and interleaved calls mix that with amounts counted at once. Either way what
// the budget counts comes back to what the open connections hold, and to nothing once they close.
TEST(Server, TheBudgetsCountsReturnToNothingAfterSmallLargeAndPipelinedCalls) {
  server serving("127.0.0.1", 0);
  serving.bind("echo", [](const std::string& text) {
    return text;
  });
  serving.async_run(4);
  const std::string small(100, 's');
  const std::string large(64 << 10, 'l');
  {
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&, c] {
        raw_connection connection(serving.port());
        for (int round = 0; round < 50; ++round) {
          const std::string& text = (round + c) % 10 == 0 ? large : small;
          connection.send(request(1, "echo", text));
          if (connection.read_message()) {
            answered.fetch_add(1);
          }
          if (round % 7 == 0) {  // a pipeline of small and large ones
            connection.send(request(2, "echo", small) + request(3, "echo", large) +
                            request(4, "echo", small));
            for (int i = 0; i < 3; ++i) {
              if (connection.read_message()) {
                answered.fetch_add(1);
              }
            }
          }
        }
        const server_stats open = serving.stats();
        // Never below zero, which would show as a count beyond any budget.
        EXPECT_LE(open.input_bytes + open.reply_bytes, kDefaultServerMemoryBudget);
      });
    }
    for (std::thread& client : clients) {
      client.join();
    }
    EXPECT_EQ(answered.load(), 4 * (50 + 8 * 3));
  }
  EXPECT_TRUE(waits_for([&] {
    const server_stats now = serving.stats();
    return now.open_connections == 0 && now.input_bytes == 0 && now.reply_bytes == 0;
  })) << serving.stats().input_bytes
      << " input and " << serving.stats().reply_bytes << " reply bytes still counted";
}

TEST(Server, ABrieflyWaitingMethodRunsOnItsLoopWhileItsCallsRunShort) {
  // Where each call ran: "l" its connection's loop, "t" a thread of its own. A quick call that
  // a busy machine preempts is seen long, so a server is tried afresh up to three times; a rule
  // broken in the server fails every try.
  const auto placements = [] {
    server serving("127.0.0.1", 0);
    const auto id_of = [] {
      return static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    };
    serving.bind("where", id_of);
    serving.bind("brief", [&](bool wait) {
      if (wait) {
        std::this_thread::sleep_for(5ms);
      }
      return id_of();
    });
    serving.mark_waiting("brief", true);
    serving.async_run(2);
    client caller("127.0.0.1", serving.port());
    const auto loop = caller.call("where").get().as<std::uint64_t>();
    std::string where;
    for (const bool wait : {false, false, true, false, true, true, false, false}) {
      where += caller.call("brief", wait).get().as<std::uint64_t>() == loop ? 'l' : 't';
    }
    return where;
  };
  // Its first call has a thread of its own; having run short, the next run on the loop; one
  // long run keeps it there and a short one forgets it; two long runs in a row send the next to
  // a thread of its own, and that one, short, brings it back.
  const std::string expected = "tllllltl";
  std::vector<std::string> tries;
  while (tries.size() < 3 && (tries.empty() || tries.back() != expected)) {
    tries.push_back(placements());
  }
  EXPECT_EQ(tries.back(), expected) << "tries: " << ::testing::PrintToString(tries);
}

// A result whose long runs are sent from where they lie (its zone keeps them) arrives as the
// same bytes as one written whole, also when the socket takes it in parts.
TEST(Server, RepliesReferringToTheirResultArriveWhole) {
  std::vector<char> bin(std::size_t{3} << 20);
  for (std::size_t i = 0; i < bin.size(); ++i) {
    bin[i] = static_cast<char>(i * 7 + 1);
  }
  std::vector<float> floats(200000);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    floats[i] = static_cast<float>(i) * 0.25f - 7.0f;
  }
  const auto make_tree = [](const std::vector<char>& kept_bin, const std::vector<char>& kept_floats,
                            std::uint32_t float_count, msgpack::zone& zone) {
    msgpack::object tree = msgpack::object(std::vector<int>{0, 5, 0}, zone);
    tree.via.array.ptr[0] =
        internal::borrowed_bin_object(kept_bin.data(), static_cast<std::uint32_t>(kept_bin.size()));
    tree.via.array.ptr[2] =
        internal::encoded_run_object(kept_floats.data(), kept_floats.size(), float_count, zone);
    return tree;
  };
  std::vector<char> encoded(floats.size() * 5);
  internal::encode_float_items(floats.data(), floats.size(), encoded.data());
  msgpack::zone expected_zone;
  msgpack::sbuffer expected_reply;
  internal::pack_response(expected_reply, 3, msgpack::object(),
                          make_tree(bin, encoded, floats.size(), expected_zone));
  server serving("127.0.0.1", 0);
  serving.bind_raw("referred", 0, [&](const msgpack::object&) {
    auto zone = std::make_unique<msgpack::zone>();
    // Copies owned by the reply's zone, freed with it once the reply is written.
    auto* kept_bin = zone->allocate<std::vector<char>>(bin);
    auto* kept_floats = zone->allocate<std::vector<char>>(encoded);
    const msgpack::object tree = make_tree(*kept_bin, *kept_floats, floats.size(), *zone);
    return msgpack::object_handle(tree, std::move(zone));
  });
  serving.async_run(4);
  raw_connection connection(serving.port());
  connection.send(request(3, "referred") + request(3, "referred") + request(3, "referred"));
  // Read only once all three are made: most of them waits for the socket.
  ASSERT_TRUE(waits_for([&] {
    const server_stats now = serving.stats();
    return now.calls_in_progress == 0 && now.reply_bytes > 0;
  }));
  const std::string expected(expected_reply.data(), expected_reply.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(connection.read(expected.size()) == expected) << "reply " << i;
  }
  EXPECT_TRUE(waits_for([&] {
    return serving.stats().reply_bytes == 0;
  }));
}

// Replies of calls run off the loop are sent by the calls' own threads while the socket is free,
// and by the loop once it is not: however the two share the socket, each reply arrives as its
// own bytes, whole, whether its client reads at once or only after every reply was made.
TEST(Server, RepliesOfCallsRunOffTheLoopArriveWholeWhetherReadAtOnceOrLate) {
  const auto pattern = [](std::uint32_t id, std::uint32_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<unsigned char>(i * 31 + id * 7);
    }
    return bytes;
  };
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = true;
  server serving("127.0.0.1", 0);
  testing::bind_test_methods(serving);
  serving.bind("patterned", [&](std::uint32_t id, std::uint32_t size) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_changed.wait(lock, [&] {
      return gate_open;
    });
    lock.unlock();
    return pattern(id, size);
  });
  serving.mark_waiting("patterned");
  serving.async_run(4);
  const auto expect_pattern = [&](const msgpack::object_handle& reply, std::uint32_t size) {
    const std::uint32_t id = msgid_of(reply);
    const msgpack::object& result = reply.get().via.array.ptr[3];
    ASSERT_EQ(result.type, msgpack::type::BIN) << "reply " << id;
    const std::vector<unsigned char> expected = pattern(id, size);
    ASSERT_EQ(result.via.bin.size, size) << "reply " << id;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                           reinterpret_cast<const unsigned char*>(result.via.bin.ptr)))
        << "reply " << id;
  };
  const struct {
    const char* reader;
    std::uint32_t size;
    std::uint32_t calls;
    bool reads_late;
  } cases[] = {
      {"reads at once, small replies", 300, 64, false},
      {"reads at once, replies larger than the socket takes", 3u << 20, 12, false},
      {"reads only once every reply is made", 3u << 20, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    raw_connection connection(serving.port());
    if (c.reads_late) {
      std::lock_guard<std::mutex> lock(gate_mutex);
      gate_open = false;
    }
    // Each call's own request and a loop-run call between them, all in one pipeline.
    std::string pipeline;
    for (std::uint32_t id = 0; id < c.calls; ++id) {
      pipeline += request(id, "patterned", id, c.size) + request(1000 + id, "add", 1, 2);
    }
    connection.send(pipeline);
    if (c.reads_late) {
      ASSERT_TRUE(waits_for([&] {
        return serving.stats().calls_in_progress > 0;
      }));
      {
        std::lock_guard<std::mutex> lock(gate_mutex);
        gate_open = true;
      }
      gate_changed.notify_all();
      ASSERT_TRUE(waits_for([&] {
        const server_stats now = serving.stats();
        return now.calls_in_progress == 0 && now.calls_held_back == 0;
      }));
    }
    std::set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < 2 * c.calls; ++i) {
      auto reply = connection.read_message(30s);
      ASSERT_TRUE(reply) << "after " << i << " replies";
      const std::uint32_t id = msgid_of(*reply);
      if (id >= 1000) {
        EXPECT_EQ(reply->get().via.array.ptr[3].as<int>(), 3);
      } else {
        expect_pattern(*reply, c.size);
      }
      seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2 * c.calls);
  }
  EXPECT_TRUE(waits_for([&] {
    const server_stats now = serving.stats();
    return now.open_connections == 0 && now.input_bytes == 0 && now.reply_bytes == 0;
  })) << serving.stats().reply_bytes
      << " reply bytes still counted";
}

TEST_F(ServerTest, ClientTimesOutAndStaysUsable) {
  client caller("127.0.0.1", port());
  caller.set_timeout(50ms);
  EXPECT_THAT(
      [&] {
        caller.call("sleep", 400);
      },
      ThrowsMessage<timeout>(HasSubstr("no reply to 'sleep'")));
  caller.clear_timeout();
  EXPECT_TRUE(caller.call("ping").get().as<bool>());
}

TEST_F(ServerTest, CloseSessionsDisconnectsClientsAndKeepsServing) {
  raw_connection connection(port());
  connection.send(request(1, "ping"));
  ASSERT_TRUE(connection.read_message());
  server_->close_sessions();
  EXPECT_TRUE(connection.closed_by_peer());
  client later("127.0.0.1", port());
  EXPECT_TRUE(later.call("ping").get().as<bool>());
}

TEST_F(ServerTest, RefusesMarkingAWaitingMethodWhileServing) {
  EXPECT_THAT(
      [&] {
        server_->mark_waiting("ping");
      },
      ThrowsMessage<std::logic_error>(HasSubstr("'ping'")));
}

TEST_F(ServerTest, RefusesBindingWhileServing) {
  EXPECT_THAT(
      [&] {
        server_->bind("late", [] {});
      },
      ThrowsMessage<std::logic_error>(HasSubstr("cannot bind 'late' while the server")));
}

TEST(Server, TheMemoryBudgetHoldsOverConnectionsThatDoNotReadAndLosesNoCall) {
  constexpr std::size_t kBudget = std::size_t{24} << 20;
  constexpr std::size_t kConnections = 6;
  constexpr std::uint32_t kRequests = 10;
  server small_budget("127.0.0.1", 0);
  testing::bind_test_methods(small_budget);
  small_budget.set_memory_budget(kBudget);
  small_budget.async_run(4);
  // Each echo is a 4 MiB request and a 4 MiB reply; one answered first, so its size is known.
  const std::vector<char> payload(std::size_t{4} << 20, 'e');
  {
    raw_connection warm(small_budget.port());
    warm.send(request(0, "echo", payload));
    ASSERT_TRUE(warm.read_message(30s));
  }
  std::string burst;
  for (std::uint32_t id = 0; id < kRequests; ++id) {
    burst += request(id, "echo", payload);
  }
  const std::string_view all(burst);
  std::vector<std::unique_ptr<raw_connection>> greedy;
  std::vector<std::size_t> sent(kConnections, 0);
  for (std::size_t i = 0; i < kConnections; ++i) {
    greedy.push_back(std::make_unique<raw_connection>(small_budget.port()));
  }
  const auto send_more = [&] {
    bool progress = false;
    for (std::size_t i = 0; i < kConnections; ++i) {
      const std::size_t more = greedy[i]->send_some(all.substr(sent[i]));
      sent[i] += more;
      progress = progress || more > 0;
    }
    return progress;
  };
  // Until the server takes nothing more and runs nothing: its clients read nothing.
  int quiet_rounds = 0;
  ASSERT_TRUE(waits_for([&] {
    const bool progress = send_more();
    quiet_rounds = progress || small_budget.stats().calls_in_progress > 0 ? 0 : quiet_rounds + 1;
    std::this_thread::sleep_for(5ms);
    return quiet_rounds >= 20;
  }));
  const server_stats stalled = small_budget.stats();
  EXPECT_LE(stalled.peak_bytes, kBudget + kMaxRequestBytes);
  std::size_t taken = 0;
  for (std::size_t count : sent) {
    taken += count;
  }
  EXPECT_LT(taken, kConnections * all.size());  // the input was slowed
  client bystander("127.0.0.1", small_budget.port());
  EXPECT_TRUE(bystander.call("ping").get().as<bool>());
  // As they read, every call of every connection is answered, whole.
  std::vector<std::set<std::uint32_t>> answered(kConnections);
  ASSERT_TRUE(waits_for([&] {
    send_more();
    bool done = true;
    for (std::size_t i = 0; i < kConnections; ++i) {
      while (answered[i].size() < kRequests) {
        auto reply = greedy[i]->read_message(1ms);
        if (!reply) {
          break;
        }
        EXPECT_EQ(reply->get().via.array.ptr[3].via.bin.size, payload.size());
        answered[i].insert(msgid_of(*reply));
      }
      done = done && answered[i].size() == kRequests;
    }
    return done;
  }));
}

TEST(Server, WithNoDescriptorLeftANewConnectionIsRefusedAtOnce) {
  qalt::testing::CapturingLogger log;
  server full("127.0.0.1", 0);
  testing::bind_test_methods(full);
  full.async_run(2);
  // The client's socket first: once the limit is lowered, nothing opens another descriptor.
  const int refused = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(refused, 0);
  // A new descriptor takes the lowest free number: a limit at it leaves none to open.
  const int lowest_free = ::dup(refused);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(full.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(refused, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  // The server accepts it on its spare descriptor and closes it: the client hears so.
  pollfd entry{refused, POLLIN, 0};
  const int ready = ::poll(&entry, 1, 30000);
  char byte = 0;
  const ssize_t got = ready > 0 ? ::recv(refused, &byte, 1, 0) : -2;
  const int recv_error = errno;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ::close(refused);
  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(got == 0 || (got == -1 && recv_error == ECONNRESET)) << got;
  EXPECT_THAT(log.messages(), ::testing::Contains(::testing::Pair(
                                  -1, HasSubstr("no file descriptor left for a new connection"))));
  // With descriptors again, connections are served.
  client after("127.0.0.1", full.port());
  EXPECT_TRUE(after.call("ping").get().as<bool>());
}

TEST(Server, WithoutSuppressionAHandlerExceptionClosesThatConnectionOnly) {
  server plain("127.0.0.1", 0);
  testing::bind_test_methods(plain);
  plain.async_run(2);
  client failing("127.0.0.1", plain.port());
  EXPECT_THAT(
      [&] {
        failing.call("throw_std");
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("closed")));
  client other("127.0.0.1", plain.port());
  EXPECT_THAT(
      [&] {
        other.call("fail_with", std::string("still answered"));
      },
      ThrowsMessage<rpc_error>(StrEq("still answered")));
  EXPECT_TRUE(other.call("ping").get().as<bool>());
}

TEST(Server, ConstructionFailsWithASystemErrorNamingTheAddress) {
  server first("127.0.0.1", 0);
  const std::string busy = "cannot bind 127.0.0.1 port " + std::to_string(first.port());
  EXPECT_THAT(
      [&] {
        server("127.0.0.1", first.port());
      },
      ThrowsMessage<std::system_error>(HasSubstr(busy)));
  EXPECT_THAT(
      [] {
        server("localhost", 0);
      },
      ThrowsMessage<std::system_error>(
          HasSubstr("'localhost' is not a numeric IPv4 or IPv6 address")));
  EXPECT_THAT(
      [] {
        server("127.0.0.256", 0);
      },
      ThrowsMessage<std::system_error>(HasSubstr("'127.0.0.256'")));
  EXPECT_THAT(
      [] {
        server("192.0.2.1", 0);
      },
      ThrowsMessage<std::system_error>(HasSubstr("cannot bind 192.0.2.1 port 0")));
}

TEST(Server, ServesOnAnIPv6Address) {
  server v6("::1", 0);
  testing::bind_test_methods(v6);
  v6.async_run(1);
  client caller("::1", v6.port());
  EXPECT_EQ(caller.call("add", 20, 22).get().as<int>(), 42);
}

TEST(Server, StopFromAnotherThreadEndsABlockingRun) {
  server blocking("127.0.0.1", 0);
  testing::bind_test_methods(blocking);
  std::thread runner([&] {
    blocking.run();
  });
  {
    client caller("127.0.0.1", blocking.port());
    EXPECT_TRUE(caller.call("ping").get().as<bool>());
  }
  blocking.stop();
  runner.join();
}

// A blocking run serves every connection on one loop, which sleeps in the socket of a lock-step
// client it serves alone: what is posted to the loop meanwhile (a second connection, a close, the
// stop) must still run, and a client that stays quiet past that wait must still be answered.
TEST(Server, ALoopWaitingInItsOnlyClientsSocketStillRunsWhatIsPostedToIt) {
  server blocking("127.0.0.1", 0);
  testing::bind_test_methods(blocking);
  std::thread runner([&] {
    blocking.run();
  });
  const auto answers = [](raw_connection& connection, std::uint32_t msgid, std::int64_t a) {
    connection.send(request(msgid, "add", a, std::int64_t{1}));
    const std::optional<msgpack::object_handle> reply = connection.read_message();
    return reply && msgid_of(*reply) == msgid && reply->get().via.array.ptr[2].is_nil() &&
           reply->get().via.array.ptr[3].as<std::int64_t>() == a + 1;
  };
  raw_connection first(blocking.port());
  for (std::uint32_t id = 1; id <= 20; ++id) {
    ASSERT_TRUE(answers(first, id, id));  // lock-step: the loop now waits in its socket
  }
  // A new connection is posted to the loop while it waits there.
  raw_connection second(blocking.port());
  EXPECT_TRUE(answers(second, 1, 100));
  for (std::uint32_t id = 21; id <= 40; ++id) {
    ASSERT_TRUE(answers(first, id, id));
    ASSERT_TRUE(answers(second, id, -std::int64_t{id}));
  }
  // Quiet for longer than a wait in the socket lasts, then asked again.
  {
    raw_connection lone(blocking.port());
    second.shutdown_write();
    EXPECT_EQ(second.read(1), "");  // its end seen while the loop may wait in another socket
    ASSERT_TRUE(answers(lone, 1, 7));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(answers(lone, 2, 8));
    EXPECT_TRUE(answers(first, 41, 9));
  }
  // Closed from another thread while the loop waits in the socket of its one client.
  ASSERT_TRUE(answers(first, 42, 10));
  blocking.close_sessions();
  EXPECT_EQ(first.read(1), "");
  raw_connection last(blocking.port());
  ASSERT_TRUE(answers(last, 1, 11));
  blocking.stop();  // with `last` open and quiet
  runner.join();
}

TEST(Server, DestroyingANeverStartedServerFreesItsPort) {
  std::uint16_t port = 0;
  {
    server idle("127.0.0.1", 0);
    port = idle.port();
    raw_connection waiting(port);  // queued by the kernel, never served
  }
  server again("127.0.0.1", port);
  EXPECT_EQ(again.port(), port);
}

TEST(Server, AsyncRunNeedsAtLeastOneWorker) {
  server idle("127.0.0.1", 0);
  EXPECT_THAT(
      [&] {
        idle.async_run(0);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("worker count 0")));
}

}  // namespace
}  // namespace rpc
