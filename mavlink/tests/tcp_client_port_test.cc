/*
 * Tests the TCP port in both its roles, as a server taking one client and as a client, over the
 * loopback interface. Since accept() blocks until a peer arrives, it runs on a second thread while
 * the test connects from its own. The peer is mostly a plain socket, which lets a test half-close
 * or reset the connection at will. Failures to open or send are thrown as exceptions, and their
 * texts are compared together with the Linux error number at the end; failed reads show up as the
 * text <-1>.
 */
#include "mavlink/ports/tcp_client_port.h"

#include <errno.h>

#include <chrono>
#include <future>
#include <memory>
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
using testing_util::loopbackAddress;
using testing_util::text;

// A raw client socket connected to the port's server, or failed with `error`.
struct RawClient {
  int fd = -1;
  int error = 0;
  // A failed connect is recorded in error instead of failing the test, because callers either
  // retry on it or expect it. The socket stays open in both cases until closeNow() or the
  // destructor.
  explicit RawClient(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
      error = errno;
    }
  }
  ~RawClient() { closeNow(); }
  void closeNow() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  // Closes with a reset (linger 0) instead of an orderly end.
  void reset() {
    // Linger on with a time of 0 makes close() drop the connection at once, so the peer sees a
    // reset and not an end of stream.
    linger hard = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    closeNow();
  }
};

std::string readText(TcpClientPort& port) {
  uint8_t buffer[256];
  int n = port.read(buffer, sizeof(buffer));
  return n < 0 ? "<-1>" : text(buffer, n);
}

// Connects as soon as a server listens on `port`.
std::unique_ptr<RawClient> connectWhenListening(uint16_t port) {
  auto client = std::make_unique<RawClient>(port);
  // Tries up to 500 times with 2 ms pauses, so about a second, with a new socket each time. If no
  // server appears, the last client is returned with its error still set, and the caller has to
  // check it.
  for (int i = 0; i < 500 && client->error != 0; ++i) {
    std::this_thread::sleep_for(2ms);
    client = std::make_unique<RawClient>(port);
  }
  return client;
}

// Accepts one raw client on a fresh port.
struct AcceptedPair {
  uint16_t number = freePort(SOCK_STREAM);
  TcpClientPort server;
  std::unique_ptr<RawClient> client;
  AcceptedPair() {
    // The accept has to be under way on its own thread before the client can get through; here it
    // would block and the connect below would never be reached.
    auto accepted = std::async(std::launch::async, [&] {
      server.accept("127.0.0.1", number);
    });
    client = connectWhenListening(number);
    // Waits until the server holds the connection, and rethrows here whatever accept() threw on
    // its thread.
    accepted.get();
  }
};

TEST(TcpClientPort, AcceptedPeerExchangesBytesBothWays) {
  AcceptedPair pair;
  EXPECT_FALSE(pair.server.isClosed());
  EXPECT_EQ(pair.server.remoteAddress(), "127.0.0.1");
  EXPECT_NE(pair.server.remotePort(), 0);
  ASSERT_EQ(::send(pair.client->fd, "ping", 4, 0), 4);
  EXPECT_EQ(readText(pair.server), "ping");
  EXPECT_EQ(pair.server.write(bytesOf("pong"), 4), 4);
  // Zero-filled and longer than the four bytes expected, so the reply ends in a null and can be
  // read as a string.
  char buffer[8] = {};
  EXPECT_EQ(::recv(pair.client->fd, buffer, sizeof(buffer), 0), 4);
  EXPECT_EQ(std::string(buffer), "pong");
  EXPECT_EQ(pair.server.getRssi("eth0"), 0);
}

TEST(TcpClientPort, SecondClientIsRefusedOnceTheFirstIsAccepted) {
  AcceptedPair pair;
  RawClient second(pair.number);
  // The refusal shows that nothing listens on the number any more, although the first connection
  // is still up.
  EXPECT_EQ(second.error, ECONNREFUSED);
}

TEST(TcpClientPort, PeerThatClosesItsSideMakesReadsFailWhileThePortStaysOpen) {
  AcceptedPair pair;
  ::shutdown(pair.client->fd, SHUT_WR);
  // Shutting down one direction ends the stream, which the port reports as a failed read. It can
  // still send the other way, so it stays open, unlike after a reset.
  EXPECT_EQ(readText(pair.server), "<-1>");
  EXPECT_EQ(readText(pair.server), "<-1>");
  EXPECT_FALSE(pair.server.isClosed());
}

TEST(TcpClientPort, PeerResetClosesThePort) {
  AcceptedPair pair;
  pair.client->reset();
  EXPECT_EQ(readText(pair.server), "<-1>");
  EXPECT_TRUE(pair.server.isClosed());
}

TEST(TcpClientPort, WritingToAVanishedPeerThrowsWithoutKillingTheProcess) {
  AcceptedPair pair;
  pair.client->reset();
  // The first send may still be taken by the kernel; the broken pipe shows on a later one,
  // as an error rather than a SIGPIPE.
  EXPECT_THAT(
      [&] {
        // The pause gives the kernel time to notice the dead connection between sends. The first
        // send that fails throws and so leaves the loop.
        for (int i = 0; i < 100; ++i) {
          pair.server.write(bytesOf("data"), 4);
          std::this_thread::sleep_for(1ms);
        }
      },
      ThrowsMessage<std::runtime_error>(
          HasSubstr("TcpClientPort socket send failed with error: ")));
  EXPECT_TRUE(pair.server.isClosed());
  EXPECT_THAT(
      [&] {
        pair.server.write(bytesOf("data"), 4);
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort socket send failed with error: 9\n"));
}

TEST(TcpClientPort, NonBlockingReadReturnsAtOnceWithoutData) {
  AcceptedPair pair;
  pair.server.setNonBlocking();
  pair.server.setNoDelay();
  EXPECT_EQ(readText(pair.server), "<-1>");
  ASSERT_EQ(::send(pair.client->fd, "late", 4, 0), 4);
  std::string got = "<-1>";
  // Data may take a moment to arrive even on loopback, and a non-blocking read fails until then,
  // so it is retried up to 1000 times.
  for (int i = 0; i < 1000 && got == "<-1>"; ++i) {
    got = readText(pair.server);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(got, "late");
}

TEST(TcpClientPort, CloseEndsABlockedReadAndABlockedAccept) {
  AcceptedPair pair;
  auto read = std::async(std::launch::async, [&] {
    return readText(pair.server);
  });
  std::this_thread::sleep_for(50ms);
  pair.server.close();
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(read.get(), "<-1>");

  TcpClientPort waiting;
  auto accept = std::async(std::launch::async, [&] {
    // Port 0 lets the kernel pick a free number. No client knows it, so the accept stays blocked
    // until close().
    waiting.accept("127.0.0.1", 0);
  });
  std::this_thread::sleep_for(50ms);
  waiting.close();
  ASSERT_EQ(accept.wait_for(2s), std::future_status::ready);
  // 4 is EINTR, the number the port gives for an accept that close() has ended.
  EXPECT_THAT(
      [&] {
        accept.get();
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort accept failed with error: 4\n"));
  EXPECT_TRUE(waiting.isClosed());
}

TEST(TcpClientPort, ClientConnectsToAListener) {
  const uint16_t number = freePort(SOCK_STREAM);
  TcpClientPort server;
  auto accepted = std::async(std::launch::async, [&] {
    server.accept("127.0.0.1", number);
  });
  TcpClientPort client;
  bool connected = false;
  // connect() throws while the server is not listening yet. The same port object is used for each
  // try, so a failed connect must leave it fit for another.
  for (int i = 0; i < 500 && !connected; ++i) {
    try {
      client.connect("127.0.0.1", 0, "127.0.0.1", number);
      connected = true;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(2ms);
    }
  }
  ASSERT_TRUE(connected);
  accepted.get();
  EXPECT_EQ(client.remotePort(), number);
  EXPECT_EQ(client.write(bytesOf("abc"), 3), 3);
  EXPECT_EQ(readText(server), "abc");
  // A waiting server can take the same port again after its session ended.
  server.close();
  client.close();
  auto again = std::async(std::launch::async, [&] {
    // The server closed first, so its old connection may linger in TIME_WAIT on this number, and
    // the new accept has to bind in spite of it.
    server.accept("127.0.0.1", number);
  });
  auto raw = connectWhenListening(number);
  EXPECT_EQ(raw->error, 0);
  again.get();
  EXPECT_FALSE(server.isClosed());
}

TEST(TcpClientPort, OpenFailuresNameTheirCause) {
  TcpClientPort port;
  EXPECT_THAT(
      [&] {
        // freePort gives a number with no listener, so the connection is refused: 111 is
        // ECONNREFUSED.
        port.connect("127.0.0.1", 0, "127.0.0.1", freePort(SOCK_STREAM));
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort socket connect failed with error: 111\n"));
  EXPECT_THAT(
      [&] {
        // An IPv6 address gets the resolve error, whose text joins host and port as they were
        // passed: ::1 and 80 become ::1:80.
        port.connect("127.0.0.1", 0, "::1", 80);
      },
      ThrowsMessage<std::runtime_error>(
          "TcpClientPort could not resolve ip address for '::1:80'\n"));
  EXPECT_THAT(
      [&] {
        port.accept("no-such-host.invalid", 0);
      },
      ThrowsMessage<std::runtime_error>(
          HasSubstr("TcpClientPort getaddrinfo failed with error: ")));
  AcceptedPair busy;
  EXPECT_THAT(
      [&] {
        // The accepted connection still holds busy.number as its local port, so the bind fails
        // with 98, EADDRINUSE, before the remote port matters.
        port.connect("127.0.0.1", busy.number, "127.0.0.1", 1);
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort socket bind failed with error: 98\n"));
  EXPECT_THAT(
      [&] {
        // None of the attempts above left a socket open, so setting an option fails with 9, EBADF.
        port.setNonBlocking();
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort setNonBlocking failed with error: 9\n"));
  EXPECT_THAT(
      [&] {
        port.setNoDelay();
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort set TCP_NODELAY failed: 9\n"));
  EXPECT_TRUE(port.isClosed());
  EXPECT_EQ(readText(port), "<-1>");
}

}  // namespace
}  // namespace dadizuradu
