// Long runs of traffic through connections: nothing lost, nothing doubled, and opening and
// closing connections under traffic neither crashes nor hangs. Runs under ThreadSanitizer too.
//
// The frame count per direction comes from MAVLINK_SOAK_FRAMES (for example 1000000); the
// default is small enough for every test run and still crosses every queue and wake-up path
// many thousands of times.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/mavlink_connection.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/ports/udp_client_port.h"
#include "mavlink/tests/connection_test_util.h"
#include "mavlink/tests/loopback_test_util.h"

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_util::freePort;
using testing_util::heartbeat;

constexpr int kSenders = 3;

#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kDefaultFrames = 30000;
#else
constexpr uint32_t kDefaultFrames = 200000;
#endif

// Frames per direction, a multiple of the sender count.
uint32_t soakFrames() {
  const char* text = std::getenv("MAVLINK_SOAK_FRAMES");
  const uint32_t frames = text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
  const uint32_t count = frames > 0 ? frames : kDefaultFrames;
  return count - count % kSenders;
}

// Checks the frames of each sender (heartbeat `type`) arrive as 0, 1, 2, ... in its
// `custom_mode`: a gap is a loss, a repeat a double delivery.
class SequenceCheck {
 public:
  MessageHandler handler() {
    return [this](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) {
      MavLinkHeartbeat frame;
      frame.decode(msg);
      if (frame.type >= kSenders || frame.custom_mode != next_[frame.type].load()) {
        faults_.fetch_add(1);
        return;
      }
      next_[frame.type].fetch_add(1);
      total_.fetch_add(1);
    };
  }
  uint32_t received(int sender) const { return next_[sender].load(); }
  uint32_t total() const { return total_.load(); }
  uint32_t faults() const { return faults_.load(); }
  bool waitForTotal(uint32_t count, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (total() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return total() >= count;
  }

 private:
  std::array<std::atomic<uint32_t>, kSenders> next_{};
  std::atomic<uint32_t> total_{0};
  std::atomic<uint32_t> faults_{0};
};

// Sends `per_sender` frames from each of three threads. A window > 0 holds each sender to at
// most that many frames ahead of what the far side has seen from it (for datagram links,
// whose receive buffers would otherwise overflow on a fast machine).
std::vector<std::thread> startSenders(std::shared_ptr<MavLinkConnection> connection, uint8_t sysid,
                                      uint32_t per_sender, const SequenceCheck* far_side = nullptr,
                                      uint32_t window = 0) {
  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([=] {
      for (uint32_t i = 0; i < per_sender; ++i) {
        while (window > 0 && i >= far_side->received(sender) + window) {
          std::this_thread::yield();
        }
        MavLinkHeartbeat frame = heartbeat(sysid, 1, i);
        frame.type = static_cast<uint8_t>(sender);
        connection->sendMessageObject(frame);
      }
    });
  }
  return senders;
}

void joinAll(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    thread.join();
  }
  threads.clear();
}

std::shared_ptr<MavLinkConnection> tcpServerFor(uint16_t port,
                                                std::shared_ptr<MavLinkConnection>& client) {
  auto server = std::make_shared<MavLinkConnection>();
  auto waited = std::async(std::launch::async, [&] {
    return server->waitForTcpPeer("server", "127.0.0.1", port);
  });
  for (int i = 0; i < 500 && !client; ++i) {
    try {
      client = MavLinkConnection::openTcpToRemote("client", "127.0.0.1", "127.0.0.1", port);
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(2ms);
    }
  }
  waited.get();
  return server;
}

TEST(MavLinkConnectionSoak, TcpLinkLosesNothingFromThreeSendersEachWay) {
  const uint32_t frames = soakFrames();
  std::shared_ptr<MavLinkConnection> client;
  std::shared_ptr<MavLinkConnection> server = tcpServerFor(freePort(SOCK_STREAM), client);
  ASSERT_TRUE(client);
  SequenceCheck at_server;
  SequenceCheck at_client;
  server->addMessageHandler(at_server.handler());
  client->addMessageHandler(at_client.handler());

  std::vector<std::thread> senders = startSenders(client, 2, frames / kSenders);
  std::vector<std::thread> answers = startSenders(server, 1, frames / kSenders);
  joinAll(senders);
  joinAll(answers);
  EXPECT_TRUE(at_server.waitForTotal(frames, 300s));
  EXPECT_TRUE(at_client.waitForTotal(frames, 300s));
  EXPECT_EQ(at_server.total(), frames);
  EXPECT_EQ(at_client.total(), frames);
  EXPECT_EQ(at_server.faults(), 0u);
  EXPECT_EQ(at_client.faults(), 0u);
  for (auto& connection : {server, client}) {
    MavLinkTelemetry telemetry;
    connection->copyTelemetry(telemetry);
    EXPECT_EQ(telemetry.messages_sent, frames);
    EXPECT_EQ(telemetry.messages_received, frames);
    EXPECT_EQ(telemetry.crc_errors, 0u);
  }
}

TEST(MavLinkConnectionSoak, UdpLinkLosesNothingFromThreeSendersEachWay) {
  const uint32_t frames = soakFrames();
  const uint16_t port = freePort(SOCK_DGRAM);
  auto listener = MavLinkConnection::openUdpListener("listener", "127.0.0.1", port);
  auto talker = MavLinkConnection::openUdpToRemote("talker", "127.0.0.1", "127.0.0.1", port);
  SequenceCheck at_listener;
  SequenceCheck at_talker;
  // The listener answers only once it has learned its peer from the talker's first frame.
  testing_util::Collector first;
  const int first_id = listener->addMessageHandler(first.handler());
  talker->sendMessageObject(heartbeat(2, 1, 0, 0));
  ASSERT_TRUE(first.waitFor(1));
  listener->removeMessageHandler(first_id);
  listener->addMessageHandler(at_listener.handler());
  talker->addMessageHandler(at_talker.handler());

  constexpr uint32_t kWindow = 64;
  std::vector<std::thread> senders =
      startSenders(talker, 2, frames / kSenders, &at_listener, kWindow);
  std::vector<std::thread> answers =
      startSenders(listener, 1, frames / kSenders, &at_talker, kWindow);
  joinAll(senders);
  joinAll(answers);
  EXPECT_TRUE(at_listener.waitForTotal(frames, 300s));
  EXPECT_TRUE(at_talker.waitForTotal(frames, 300s));
  EXPECT_EQ(at_listener.total(), frames);
  EXPECT_EQ(at_talker.total(), frames);
  EXPECT_EQ(at_listener.faults(), 0u);
  EXPECT_EQ(at_talker.faults(), 0u);
}

TEST(MavLinkConnectionSoak, ConnectionsOpenAndCloseUnderTraffic) {
  const uint16_t port = freePort(SOCK_DGRAM);
  auto receiver = MavLinkConnection::openUdpListener("receiver", "127.0.0.1", port);
  auto sender = MavLinkConnection::openUdpToRemote("sender", "127.0.0.1", "127.0.0.1", port);
  // Delivered frames may be missing (a datagram that arrives while the receiver is closed is
  // dropped by the system), but never doubled or out of order.
  std::array<std::atomic<int64_t>, kSenders> last{};
  for (auto& value : last) {
    value = -1;
  }
  std::atomic<uint32_t> faults{0};
  std::atomic<uint32_t> delivered{0};
  receiver->addMessageHandler([&](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) {
    MavLinkHeartbeat frame;
    frame.decode(msg);
    if (frame.type >= kSenders || static_cast<int64_t>(frame.custom_mode) <= last[frame.type]) {
      faults.fetch_add(1);
      return;
    }
    last[frame.type] = frame.custom_mode;
    delivered.fetch_add(1);
  });

  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (uint32_t i = 0; !stop.load(); ++i) {
        MavLinkHeartbeat frame = heartbeat(2, 1, i);
        frame.type = static_cast<uint8_t>(s);
        sender->sendMessageObject(frame);
        if (i % 64 == 0) {
          std::this_thread::sleep_for(100us);
        }
      }
    });
  }

  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(5ms);
    // Close and restart the receiving connection on a fresh port at the same address.
    receiver->closeConnection();
    auto fresh = std::make_shared<UdpClientPort>();
    fresh->connect("127.0.0.1", port, "", 0);
    receiver->startOnPort("receiver", fresh);
    // Subscribe and unsubscribe while frames are delivered.
    const int id = receiver->addMessageHandler([](auto, const MavLinkMessage&) {});
    receiver->removeMessageHandler(id);
    // A connection made and dropped while it carries traffic.
    const uint16_t extra_port = freePort(SOCK_DGRAM);
    auto extra = MavLinkConnection::openUdpListener("extra", "127.0.0.1", extra_port);
    auto feeder =
        MavLinkConnection::openUdpToRemote("feeder", "127.0.0.1", "127.0.0.1", extra_port);
    for (int i = 0; i < 20; ++i) {
      feeder->sendMessageObject(heartbeat(3, 1, i));
    }
    extra.reset();
    feeder.reset();
  }
  // After the churn, traffic flows as before.
  const uint32_t before = delivered.load();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (delivered.load() < before + 1000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  joinAll(senders);
  EXPECT_GE(delivered.load(), before + 1000);
  EXPECT_EQ(faults.load(), 0u);
}

TEST(MavLinkConnectionSoak, TcpPeerClosingUnderTrafficFailsSendsCleanly) {
  std::shared_ptr<MavLinkConnection> client;
  std::shared_ptr<MavLinkConnection> server = tcpServerFor(freePort(SOCK_STREAM), client);
  ASSERT_TRUE(client);
  std::atomic<uint32_t> failures{0};
  std::atomic<bool> wrong_text{false};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      for (uint32_t i = 0; i < 200000 && failures.load() == 0; ++i) {
        try {
          client->sendMessageObject(heartbeat(2, 1, i));
        } catch (const std::runtime_error& e) {
          wrong_text = wrong_text || std::string(e.what()).find(
                                         "MavLinkConnectionImpl: Error sending message on "
                                         "connection 'client', details: ") != 0;
          failures.fetch_add(1);
        }
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  server->closeConnection();
  server.reset();
  joinAll(senders);
  EXPECT_GE(failures.load(), 1u);
  EXPECT_FALSE(wrong_text.load());
  // Closing our side under the same traffic is silent: a send after the close does nothing.
  client->closeConnection();
  EXPECT_NO_THROW(client->sendMessageObject(heartbeat(2, 1, 0)));
}

}  // namespace
}  // namespace dadizuradu
