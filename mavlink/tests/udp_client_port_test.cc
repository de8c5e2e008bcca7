#include "mavlink/ports/udp_client_port.h"

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/tests/loopback_test_util.h"

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;
using testing_util::bytesOf;
using testing_util::freePort;
using testing_util::text;
using testing_util::UdpPeer;

// A listener on a fresh loopback port.
struct Listener {
  UdpClientPort port;
  uint16_t number = freePort(SOCK_DGRAM);
  Listener() { port.connect("127.0.0.1", number, "", 0); }
};

std::string readText(UdpClientPort& port, int capacity = 256) {
  std::vector<uint8_t> buffer(capacity);
  int n = port.read(buffer.data(), capacity);
  return n < 0 ? "<-1>" : text(buffer.data(), n);
}

TEST(UdpClientPort, ListenerWritesNothingUntilItHearsAPeer) {
  Listener listener;
  EXPECT_FALSE(listener.port.isClosed());
  EXPECT_EQ(listener.port.write(bytesOf("hi"), 2), 0);
  EXPECT_EQ(listener.port.remotePort(), 0);
}

TEST(UdpClientPort, ListenerLearnsItsPeerFromTheFirstDatagramAndAnswersIt) {
  Listener listener;
  UdpPeer peer;
  peer.sendTo(listener.number, "hello");
  EXPECT_EQ(readText(listener.port), "hello");
  EXPECT_EQ(listener.port.remoteAddress(), "127.0.0.1");
  EXPECT_EQ(listener.port.remotePort(), peer.port());

  EXPECT_EQ(listener.port.write(bytesOf("answer"), 6), 6);
  std::string got;
  uint16_t from = 0;
  ASSERT_TRUE(peer.receive(got, from));
  EXPECT_EQ(got, "answer");
  EXPECT_EQ(from, listener.number);
}

TEST(UdpClientPort, ListenerDropsOtherHostsButTakesItsPeerFromAnyPort) {
  Listener listener;
  UdpPeer first("127.0.0.1");
  UdpPeer other_host("127.0.0.2");
  UdpPeer first_other_port("127.0.0.1");
  first.sendTo(listener.number, "one");
  ASSERT_EQ(readText(listener.port), "one");
  other_host.sendTo(listener.number, "dropped");
  first_other_port.sendTo(listener.number, "two");
  // The read skips the other host's datagram and returns the next one from the peer's host.
  EXPECT_EQ(readText(listener.port), "two");
  EXPECT_EQ(listener.port.remotePort(), first.port());
}

TEST(UdpClientPort, EmptyDatagramReadsAsNothingButStillTeachesThePeer) {
  Listener listener;
  UdpPeer peer;
  peer.sendTo(listener.number, "");
  EXPECT_EQ(readText(listener.port), "<-1>");
  EXPECT_EQ(listener.port.remotePort(), peer.port());
}

TEST(UdpClientPort, DatagramLargerThanTheBufferIsRejectedNotCut) {
  Listener listener;
  UdpPeer peer;
  peer.sendTo(listener.number, std::string(40, 'x'));
  peer.sendTo(listener.number, "fits");
  EXPECT_EQ(readText(listener.port, 16), "<-1>");
  EXPECT_EQ(readText(listener.port, 16), "fits");
}

TEST(UdpClientPort, ReadWithoutTrafficReturnsAfterItsTimeOut) {
  Listener listener;
  auto read = std::async(std::launch::async, [&] {
    return readText(listener.port);
  });
  ASSERT_EQ(read.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(read.get(), "<-1>");
}

TEST(UdpClientPort, CloseEndsABlockedReadAndLeavesThePortClosed) {
  Listener listener;
  auto read = std::async(std::launch::async, [&] {
    return readText(listener.port);
  });
  std::this_thread::sleep_for(50ms);  // let the read block
  listener.port.close();
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(read.get(), "<-1>");
  EXPECT_TRUE(listener.port.isClosed());
  EXPECT_EQ(listener.port.write(bytesOf("x"), 1), 0);
  EXPECT_EQ(readText(listener.port), "<-1>");
  listener.port.close();  // twice: nothing more
  // The socket is gone: the port number can be bound again.
  EXPECT_NO_THROW(UdpPeer("127.0.0.1", listener.number));
}

TEST(UdpClientPort, RemoteHostWithPortZeroResolvesButLearnsThePeer) {
  UdpClientPort port;
  const uint16_t number = freePort(SOCK_DGRAM);
  port.connect("127.0.0.1", number, "localhost", 0);
  EXPECT_EQ(port.remoteAddress(), "127.0.0.1");
  EXPECT_EQ(port.remotePort(), 0);
  EXPECT_EQ(port.write(bytesOf("x"), 1), 0);
  UdpPeer peer;
  peer.sendTo(number, "first");
  EXPECT_EQ(readText(port), "first");
  EXPECT_EQ(port.remotePort(), peer.port());
}

TEST(UdpClientPort, PortTowardsAPeerExchangesBothWays) {
  UdpPeer peer;
  UdpClientPort port;
  port.connect("127.0.0.1", 0, "127.0.0.1", peer.port());
  ASSERT_EQ(port.write(bytesOf("ping"), 4), 4);
  std::string got;
  uint16_t from = 0;
  ASSERT_TRUE(peer.receive(got, from));
  EXPECT_EQ(got, "ping");
  peer.sendTo(from, "pong");
  EXPECT_EQ(readText(port), "pong");
  EXPECT_EQ(port.getRssi("wlan0"), 0);
}

// Makes the port see one refused datagram: the peer's port is closed while the port sends.
// True once a write reported the refusal (by sending nothing); the peer is then back up.
bool provokeRefusal(UdpClientPort& port, std::unique_ptr<UdpPeer>& peer) {
  const uint16_t number = peer->port();
  peer.reset();
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = port.write(bytesOf("lost"), 4) == 0;
    if (!refused) {
      std::this_thread::sleep_for(1ms);
    }
  }
  peer = std::make_unique<UdpPeer>("127.0.0.1", number);
  return refused;
}

// The local port the peer sees the next datagram come from.
uint16_t sourcePort(UdpClientPort& port, UdpPeer& peer) {
  std::string got;
  uint16_t from = 0;
  for (int i = 0; i < 100 && got != "probe"; ++i) {
    port.write(bytesOf("probe"), 5);
    peer.receive(got, from, 20);
  }
  return got == "probe" ? from : 0;
}

TEST(UdpClientPort, RefusedDatagramsReopenAtMostOncePerSecondAndNeverCloseThePort) {
  auto peer = std::make_unique<UdpPeer>();
  UdpClientPort port;
  port.connect("127.0.0.1", 0, "127.0.0.1", peer->port());
  const uint16_t original = sourcePort(port, *peer);
  ASSERT_NE(original, 0);

  // The first refusal moves the port to a new local port at once.
  ASSERT_TRUE(provokeRefusal(port, peer));
  const uint16_t reopened = sourcePort(port, *peer);
  EXPECT_NE(reopened, 0);
  EXPECT_NE(reopened, original);

  // A burst of further refusals (ten in all) within the same second keeps that socket, and
  // the port stays open: a peer that restarts is heard again.
  for (int reset = 2; reset <= 10; ++reset) {
    ASSERT_TRUE(provokeRefusal(port, peer));
    EXPECT_FALSE(port.isClosed()) << "after reset " << reset;
  }
  const uint16_t after_burst = sourcePort(port, *peer);
  EXPECT_EQ(after_burst, reopened);
  EXPECT_FALSE(port.isClosed());

  // Once a second has passed, the next refusal re-opens again.
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(provokeRefusal(port, peer));
  const uint16_t later = sourcePort(port, *peer);
  EXPECT_NE(later, 0);
  EXPECT_NE(later, after_burst);
  peer->sendTo(later, "still here");
  EXPECT_EQ(readText(port), "still here");
}

TEST(UdpClientPort, OpenFailuresNameTheirCause) {
  UdpClientPort port;
  EXPECT_THAT(
      [&] {
        port.connect("::1", 0, "", 0);
      },
      ThrowsMessage<std::runtime_error>(
          "UdpClientPort could not resolve ip address for '::1:0'\n"));
  EXPECT_THAT(
      [&] {
        port.connect("127.0.0.1", 0, "no-such-host.invalid", 5);
      },
      ThrowsMessage<std::runtime_error>(
          HasSubstr("UdpClientPort getaddrinfo failed with error: ")));
  UdpPeer taken;
  EXPECT_THAT(
      [&] {
        port.connect("127.0.0.1", taken.port(), "", 0);
      },
      ThrowsMessage<std::runtime_error>("UdpClientPort socket bind failed with error: 98\n"));
  EXPECT_THAT(
      [&] {
        port.connect("127.0.0.1", 0, "255.255.255.255", 9);
      },
      ThrowsMessage<std::runtime_error>("UdpClientPort socket could not connect to remote "
                                        "host at 255.255.255.255:9, error: 13\n"));
  EXPECT_TRUE(port.isClosed());
}

}  // namespace
}  // namespace dadizuradu
