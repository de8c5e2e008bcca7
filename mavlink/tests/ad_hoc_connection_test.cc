/*
 * Sends real UDP datagrams over loopback to ad hoc connections and checks what their handlers get,
 * what is written to stderr and what goes back to the peer. A collector stores messages under a
 * mutex and wakes the test thread, which waits for a count before it looks at the contents. Since
 * deliveries are asynchronous, several tests use a later message or a later handler as proof that
 * earlier work is finished. The remaining cases cover subscription ids, closing and restarting,
 * and the errors thrown when a start or an open fails.
 */
#include "mavlink/ad_hoc_connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/impl/ad_hoc_connection_impl.h"
#include "mavlink/ports/udp_client_port.h"
#include "mavlink/tests/loopback_test_util.h"

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;
using testing_util::freePort;
using testing_util::UdpPeer;
using Bytes = std::vector<uint8_t>;

// Meeting point of the delivering thread and the test thread: everything below the mutex is
// touched only while it is held. The handler captures this, so the object has to stay alive and in
// place while deliveries can still happen.
class Received {
 public:
  AdHocMessageHandler handler() {
    return [this](std::shared_ptr<AdHocConnection> connection, const Bytes& msg) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(msg);
      last_connection_ = connection;
      changed_.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping, so messages that came before this call count too.
    // After 5 seconds the result is false and the test fails instead of hanging.
    return changed_.wait_for(lock, 5s, [&] {
      return messages_.size() >= count;
    });
  }
  // Returns a copy made under the lock, so a test can compare it while further messages are being
  // added.
  std::vector<Bytes> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::shared_ptr<AdHocConnection> lastConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_connection_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> messages_;
  std::shared_ptr<AdHocConnection> last_connection_;
};

struct Listening {
  // Declared before the connection because members are initialised in declaration order and the
  // open call below uses this number.
  uint16_t port = freePort(SOCK_DGRAM);
  std::shared_ptr<AdHocConnection> connection =
      AdHocConnection::adHocOpenUdp("ArduCopterSoloConnector", "127.0.0.1", port);
  Received received;
  Listening() { connection->adHocAddHandler(received.handler()); }
};

TEST(AdHocConnection, EachReadIsOneMessageForEveryHandlerInOrder) {
  Listening listening;
  Received second;
  listening.connection->adHocAddHandler(second.handler());
  UdpPeer peer;
  peer.sendTo(listening.port, std::string(100, 'a'));
  peer.sendTo(listening.port, "second");
  ASSERT_TRUE(listening.received.waitFor(2));
  ASSERT_TRUE(second.waitFor(2));
  const std::vector<Bytes> got = listening.received.messages();
  EXPECT_EQ(got[0], Bytes(100, 'a'));
  EXPECT_EQ(got[1], Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
  // Equality with the first handler's list checks content and order together: 100 letters first,
  // then the short text, as two separate messages.
  EXPECT_EQ(second.messages(), got);
  EXPECT_EQ(listening.received.lastConnection(), listening.connection);

  // The peer was learned: a send goes back to it.
  listening.connection->adHocSend(Bytes{1, 2, 3});
  std::string answer;
  uint16_t from = 0;
  ASSERT_TRUE(peer.receive(answer, from));
  EXPECT_EQ(answer, "\x01\x02\x03");
}

TEST(AdHocConnection, MessageFillingTheWholeBufferIsReportedAndDropped) {
  Listening listening;
  UdpPeer peer;
  // Capturing begins before the first send, since the report is written by the delivering side at
  // a time the test does not control.
  testing::internal::CaptureStderr();
  peer.sendTo(listening.port, std::string(512, 'x'));
  peer.sendTo(listening.port, std::string(600, 'y'));  // fails the read itself: lost silently
  // One byte under the 512-byte limit, so it is delivered. It also acts as a fence: once it
  // arrives, the two datagrams sent before it have been dealt with and the captured text is
  // complete.
  peer.sendTo(listening.port, std::string(511, 'z'));
  ASSERT_TRUE(listening.received.waitFor(1));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors,
            "GAH KM911 message size (512) is bigger than max buffer size! Time to support frame "
            "breaks, Kerrow\n");
  const std::vector<Bytes> got = listening.received.messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Bytes(511, 'z'));
}

TEST(AdHocConnection, ThrowingHandlerDoesNotStopTheOthers) {
  Listening listening;
  // Sits between the fixture's own handler and the one added below, so the last handler can run
  // only if delivery goes on after the exception.
  listening.connection->adHocAddHandler([](std::shared_ptr<AdHocConnection>, const Bytes&) {
    throw std::runtime_error("bad");
  });
  Received after;
  listening.connection->adHocAddHandler(after.handler());
  testing::internal::CaptureStderr();
  UdpPeer peer;
  peer.sendTo(listening.port, "x");
  ASSERT_TRUE(after.waitFor(1));
  // Handlers run in the order they were added, so the error text is already written when the last
  // one has its message.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("AdHocConnectionImpl: Error handling message on connection "
                        "'ArduCopterSoloConnector', details: bad"));
}

TEST(AdHocConnection, SubscriptionIdsAreNeverReused) {
  auto connection = std::make_shared<AdHocConnection>();
  auto nothing = [](std::shared_ptr<AdHocConnection>, const Bytes&) {};
  EXPECT_EQ(connection->adHocAddHandler(nothing), 1);
  EXPECT_EQ(connection->adHocAddHandler(nothing), 2);
  connection->adHocRemoveHandler(1);
  const int third = connection->adHocAddHandler(nothing);
  // Id 1 was freed just above, yet the next id must differ from it as well as from 2, which is
  // still in use. A caller holding an old id therefore cannot remove someone else's handler.
  EXPECT_NE(third, 1);
  EXPECT_NE(third, 2);
  connection->adHocRemoveHandler(third);
  // No handler has id 77; removing it must be a quiet no-op, as an exception would fail the test.
  connection->adHocRemoveHandler(77);
}

TEST(AdHocConnection, ClosedConnectionSendsNothingAndRestartsOnANewPort) {
  UdpPeer peer;
  auto connection =
      AdHocConnection::adHocOpenUdpToRemote("out", "127.0.0.2", "127.0.0.1", peer.port());
  EXPECT_TRUE(connection->adHocIsOpen());
  connection->adHocSend(Bytes{7});
  std::string got;
  std::string host;
  uint16_t from = 0;
  ASSERT_TRUE(peer.receive(got, from, 2000, &host));
  EXPECT_EQ(host, "127.0.0.1") << "towards 127.0.0.1 the port binds to 127.0.0.1";

  connection->adHocClose();
  EXPECT_FALSE(connection->adHocIsOpen());
  EXPECT_NO_THROW(connection->adHocSend(Bytes{8}));
  // Silence can only be shown by a time-out, so the wait is kept to 100 ms.
  EXPECT_FALSE(peer.receive(got, from, 100));

  Received received;
  connection->adHocAddHandler(received.handler());
  auto port = std::make_shared<UdpClientPort>();
  // Local port 0 lets the system choose a free port. The test learns it from the sender of the
  // next datagram and addresses the reply there.
  port->connect("127.0.0.1", 0, "127.0.0.1", peer.port());
  connection->adHocStart("again", port);
  connection->adHocSend(Bytes{9});
  ASSERT_TRUE(peer.receive(got, from));
  peer.sendTo(from, "reply");
  // The handler was added while the connection was closed, so this also shows that such a
  // subscription takes effect after the restart.
  EXPECT_TRUE(received.waitFor(1));
}

TEST(AdHocConnection, StartingWithoutSharedOwnershipThrowsBeforeAnythingChanges) {
  // Lives on the stack with no shared_ptr owning it, so the connection cannot obtain a shared
  // handle to itself.
  AdHocConnection unowned;
  EXPECT_THROW(unowned.adHocStart("x", std::make_shared<UdpClientPort>()), std::bad_weak_ptr);
  EXPECT_FALSE(unowned.adHocIsOpen());
}

TEST(AdHocConnection, OtherTransportsOfTheImplementation) {
  EXPECT_THAT(
      [] {
        dadizuradu_impl::AdHocConnectionImpl::adHocOpenSerial("s", "/dev/no-such-tty", 57600, "");
      },
      ThrowsMessage<std::runtime_error>(
          "Could not open the serial port /dev/no-such-tty, error=2"));
  EXPECT_THAT(
      [] {
        dadizuradu_impl::AdHocConnectionImpl::adHocOpenTcpToRemote("t", "0.0.0.0", "127.0.0.1",
                                                                   freePort(SOCK_STREAM));
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort socket connect failed with error: 111\n"));
}

// As for message connections: a handler that restarts its connection and waits there until the
// new publisher has delivered leaves its own publisher a handler list that is still whole.
TEST(AdHocConnection, HandlerRestartingWhileTheNewPublisherDeliversLeavesTheOldListIntact) {
  Listening listening;
  UdpPeer peer;
  Received after_restart;
  std::atomic<bool> restarted{false};
  std::atomic<bool> new_publisher_delivered{false};
  listening.connection->adHocAddHandler([&](std::shared_ptr<AdHocConnection> c, const Bytes&) {
    // The same handler also gets the second message, through the new publisher. The exchange lets
    // only the first call restart the connection; without it each delivery would start another
    // restart.
    if (restarted.exchange(true)) {
      return;
    }
    c->adHocClose();
    auto fresh = std::make_shared<UdpClientPort>();
    // Binds the number the closed port had used, so the peer can go on sending to the same
    // address.
    fresh->connect("127.0.0.1", listening.port, "", 0);
    c->adHocAddHandler(after_restart.handler());
    c->adHocStart("restarted", fresh);
    peer.sendTo(listening.port, "second");
    // Keeps the old publisher inside this handler until the new one has delivered, which makes the
    // two deliveries overlap on purpose.
    new_publisher_delivered = after_restart.waitFor(1);
  });
  Received next;
  listening.connection->adHocAddHandler(next.handler());
  peer.sendTo(listening.port, "first");
  ASSERT_TRUE(next.waitFor(2));
  EXPECT_TRUE(new_publisher_delivered);
  // The order looks reversed because the old publisher is still held in the restarting handler
  // with "first" when the new one hands out "second". Only after that handler returns does "first"
  // reach this collector.
  EXPECT_EQ(next.messages(), (std::vector<Bytes>{Bytes{'s', 'e', 'c', 'o', 'n', 'd'},
                                                 Bytes{'f', 'i', 'r', 's', 't'}}));
}

}  // namespace
}  // namespace dadizuradu
