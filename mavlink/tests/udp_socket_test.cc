/*
 * Exercises UdpSocket with real datagrams on the loopback address, and asks for a free port for
 * each bound socket. The receive tests have a peer send first and then read, so what they expect
 * is already on its way; the send tests read the peer's side instead. Failure tests compare whole
 * message texts, whose numbers are Linux errno values, so they hold on that platform only.
 */
#include "mavlink/udp_socket.h"

#include <errno.h>

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/tests/loopback_test_util.h"

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;
using testing::ThrowsMessage;
using testing_util::bytesOf;
using testing_util::freePort;
using testing_util::UdpPeer;

// Both members are initialised before the constructor body runs, so the bind there has a port
// number and an open socket to work with.
struct BoundSocket {
  uint16_t port = freePort(SOCK_DGRAM);
  UdpSocket socket;
  BoundSocket() { socket.bindLocal("127.0.0.1", port); }
};

TEST(UdpSocket, ReceiveWaitsForItsTimeOutWhenNothingComes) {
  BoundSocket bound;
  uint8_t buffer[16];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bound.socket.receiveWithTimeout(buffer, sizeof(buffer), 100), -1);
  // The receive sets its own deadline after `start` is read and rounds the remaining wait up to
  // whole milliseconds, so it cannot return before the full 100 ms are over.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(UdpSocket, ReceivesDatagramsAndRemembersTheirSender) {
  BoundSocket bound;
  UdpPeer peer;
  // An empty datagram is still a datagram: it must give 0, which callers can tell from the -1 of a
  // time-out.
  peer.sendTo(bound.port, "");
  peer.sendTo(bound.port, "hello");
  uint8_t buffer[16];
  EXPECT_EQ(bound.socket.receiveWithTimeout(buffer, sizeof(buffer), 1500), 0);
  EXPECT_EQ(bound.socket.receiveWithTimeout(buffer, sizeof(buffer), 1500), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  std::string address;
  uint16_t port = 0;
  EXPECT_EQ(bound.socket.lastSender(address, port), peer.port());
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, peer.port());
}

TEST(UdpSocket, OversizedDatagramIsAFailedReceiveNotACutOne) {
  BoundSocket bound;
  UdpPeer peer;
  // 32 bytes do not fit the 8-byte buffer, so the result must be the negated EMSGSIZE, not 8.
  peer.sendTo(bound.port, std::string(32, 'x'));
  uint8_t buffer[8];
  testing::internal::CaptureStderr();
  EXPECT_EQ(bound.socket.receiveWithTimeout(buffer, sizeof(buffer), 1000), -EMSGSIZE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Udp Socket recv failed with error: 90\n");
}

TEST(UdpSocket, SendsToAnAddressAndOnAConnectedSocket) {
  UdpPeer peer;
  UdpSocket socket;
  EXPECT_EQ(socket.sendToAddress(bytesOf("to"), 2, "127.0.0.1", peer.port()), 2);
  EXPECT_EQ(socket.connectRemote("127.0.0.1", peer.port()), 0);
  EXPECT_EQ(socket.sendData(bytesOf("data"), 4), 4);
  std::string got;
  uint16_t from = 0;
  ASSERT_TRUE(peer.receive(got, from));
  EXPECT_EQ(got, "to");
  ASSERT_TRUE(peer.receive(got, from));
  EXPECT_EQ(got, "data");
  EXPECT_TRUE(socket.setReuseAddress());
  EXPECT_EQ(socket.setBroadcast(), 0);
}

TEST(UdpSocket, FailuresThrowTheirTexts) {
  BoundSocket bound;
  // This socket stays unbound and unconnected, because each set-up call below fails. The later
  // sendData therefore has no destination and ends with 89 (EDESTADDRREQ).
  UdpSocket second;
  EXPECT_THAT(
      [&] {
        second.bindLocal("127.0.0.1", bound.port);
      },
      ThrowsMessage<std::runtime_error>("UdpSocket bind failed with error: 98\n"));
  EXPECT_THAT(
      [&] {
        second.bindLocal("localhost", 0);
      },
      ThrowsMessage<std::runtime_error>("UdpSocket bind failed with error: 22\n"));
  EXPECT_THAT(
      [&] {
        second.connectRemote("not-an-address", 9);
      },
      ThrowsMessage<std::runtime_error>("UdpSocket connect failed with error: 22\n"));
  EXPECT_THAT(
      [&] {
        second.sendData(bytesOf("x"), 1);
      },
      ThrowsMessage<std::runtime_error>("Udp socket send failed with error: 89\n"));
  EXPECT_THAT(
      [&] {
        // inet_pton wants all four parts of an address, so the three-part "1.2.3" is refused with
        // 22 (EINVAL).
        second.sendToAddress(bytesOf("x"), 1, "1.2.3", 9);
      },
      ThrowsMessage<std::runtime_error>("Udp socket send failed with error: 22\n"));
}

TEST(UdpSocket, ClosingTwiceDoesNothingAndLaterUseFails) {
  BoundSocket bound;
  bound.socket.closeSocket();
  bound.socket.closeSocket();
  uint8_t buffer[4];
  EXPECT_EQ(bound.socket.receiveWithTimeout(buffer, sizeof(buffer), 10), -1);
  EXPECT_THAT(
      [&] {
        bound.socket.sendToAddress(bytesOf("x"), 1, "127.0.0.1", 9);
      },
      ThrowsMessage<std::runtime_error>("Udp socket send failed with error: 9\n"));
  EXPECT_NO_THROW(UdpPeer("127.0.0.1", bound.port));
}

}  // namespace
}  // namespace dadizuradu
