/*
 * Runs MavLinkConnection end to end over loopback UDP and TCP sockets and a pseudo-terminal. A
 * message sent on one connection is encoded, crosses the kernel, is parsed at the other end and
 * reaches that end's handlers on its publisher thread, where a Collector stores it for the test
 * thread to inspect. Tests therefore add their collector before the frame goes out and call
 * waitFor before reading messages(). UdpPair and TcpPair supply connected ends, while UdpPeer and
 * plain sockets combined with parseFrameByte check the bytes without a second connection. A UDP
 * listener can send only after its peer has spoken, which decides the order of sends in many
 * tests.
 */
#include "mavlink/mavlink_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/impl/frame_parser.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/ports/udp_client_port.h"
#include "mavlink/tests/connection_test_util.h"
#include "mavlink/tests/loopback_test_util.h"

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;
using testing_util::Collector;
using testing_util::freePort;
using testing_util::heartbeat;
using testing_util::UdpPeer;
using testing_util::wireBytes;

// Built from the iterator range, so zero bytes inside a frame are kept; a C-string constructor
// would stop at the first one.
std::string asText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A listening connection "a" and a connection "b" towards it, each with a collector; b has
// spoken first, so a knows its peer.
struct UdpPair {
  // Members are initialised in declaration order, and the initialisers of both connections read
  // port, so it must stay first. The listener also has to exist before b, which sends to its port.
  uint16_t port = freePort(SOCK_DGRAM);
  std::shared_ptr<MavLinkConnection> a = MavLinkConnection::openUdpListener("a", "127.0.0.1", port);
  std::shared_ptr<MavLinkConnection> b =
      MavLinkConnection::openUdpToRemote("b", "0.0.0.0", "127.0.0.1", port);
  Collector at_a;
  Collector at_b;
  // These are the first handlers on each connection, so they take subscription id 1; the
  // subscription test below depends on that.
  UdpPair() {
    a->addMessageHandler(at_a.handler());
    b->addMessageHandler(at_b.handler());
  }
};

// The frames a raw peer receives, parsed independently of any connection.
std::vector<MavLinkMessage> parseDatagrams(UdpPeer& peer, size_t count) {
  std::vector<MavLinkMessage> frames;
  // Parser state lives outside the loop, so it carries over from byte to byte and from one
  // datagram to the next.
  FrameParseStatus status;
  MavLinkMessage frame;
  MavLinkMessage finished;
  std::string datagram;
  uint16_t from = 0;
  // Stops once count frames are in or when no datagram comes for 2 seconds. The result can thus be
  // shorter than count, and callers assert its size; it can also be longer, because a datagram is
  // always parsed to its end.
  while (frames.size() < count && peer.receive(datagram, from, 2000)) {
    for (char c : datagram) {
      if (parseFrameByte(status, frame, static_cast<uint8_t>(c), finished) == kFrameGood) {
        frames.push_back(finished);
      }
    }
  }
  return frames;
}

// Covers both directions in the only order that works: b sends first so that a learns where to
// answer.
TEST(MavLinkConnection, UdpPairCarriesTypedMessagesBothWays) {
  UdpPair pair;
  pair.b->sendMessageObject(heartbeat(7, 3, 0x30000));
  ASSERT_TRUE(pair.at_a.waitFor(1));
  MavLinkHeartbeat got;
  got.decode(pair.at_a.messages()[0]);
  EXPECT_EQ(got.custom_mode, 0x30000u);
  EXPECT_EQ(got.autopilot, 12);
  EXPECT_EQ(pair.a->remoteSystemId(), 7);
  EXPECT_EQ(pair.a->remoteComponentId(), 3);
  // b has received nothing yet, so it still reports the values for an unknown remote: -1 for the
  // system and 0 for the component.
  EXPECT_EQ(pair.b->remoteSystemId(), -1);
  EXPECT_EQ(pair.b->remoteComponentId(), 0);

  pair.a->sendMessageObject(heartbeat(1, 1, 5));
  pair.a->sendMessageObject(heartbeat(1, 1, 6));
  ASSERT_TRUE(pair.at_b.waitFor(2));
  const std::vector<MavLinkMessage> at_b = pair.at_b.messages();
  EXPECT_EQ(at_b[0].seq, 0);
  EXPECT_EQ(at_b[1].seq, 1);
  // The two sends took numbers 0 and 1. Asking for the next number also consumes it, hence 2 and
  // then 3.
  EXPECT_EQ(pair.a->nextSequenceNumber(), 2);
  EXPECT_EQ(pair.a->nextSequenceNumber(), 3);
  EXPECT_EQ(pair.a->connectionName(), "a");
  EXPECT_TRUE(pair.a->isLinkOpen());
}

// Both frames arrive over the same link, but only the first, 7/3, sets the remote ids; the later
// 9/4 must not replace them.
TEST(MavLinkConnection, RemoteIdsAreThoseOfTheFirstGoodFrame) {
  UdpPair pair;
  pair.b->sendMessageObject(heartbeat(7, 3));
  pair.b->sendMessageObject(heartbeat(9, 4));
  ASSERT_TRUE(pair.at_a.waitFor(2));
  EXPECT_EQ(pair.a->remoteSystemId(), 7);
  EXPECT_EQ(pair.a->remoteComponentId(), 3);
}

// Follows the start byte through three stages: both ends on version 1, a switched by a version-2
// frame, and a still answering in version 2 although the last frame it heard started with the
// version-1 byte.
TEST(MavLinkConnection, SpeaksVersionOneUntilAVersionTwoFrameArrivesThenVersionTwoForGood) {
  UdpPair pair;
  pair.b->sendMessageObject(heartbeat(7, 3));
  ASSERT_TRUE(pair.at_a.waitFor(1));
  EXPECT_EQ(pair.at_a.messages()[0].magic, kMavLinkStx1);
  EXPECT_EQ(pair.at_a.messages()[0].protocol_version, 1);
  pair.a->sendMessageObject(heartbeat(1, 1));
  ASSERT_TRUE(pair.at_b.waitFor(1));
  EXPECT_EQ(pair.at_b.messages()[0].magic, kMavLinkStx1);

  // One version-2 frame switches a; b switches too once it hears a's version-2 answer.
  pair.b->sendMessageObject(heartbeat(7, 3, 0, 2));
  // The last argument 0 does not force version 2. b has not heard a version-2 frame at this point,
  // so this one still leaves with the version-1 start byte.
  pair.b->sendMessageObject(heartbeat(7, 3, 0, 0));
  ASSERT_TRUE(pair.at_a.waitFor(3));
  EXPECT_EQ(pair.at_a.messages()[1].magic, kMavLinkStx2);
  EXPECT_EQ(pair.at_a.messages()[2].magic, kMavLinkStx1);
  EXPECT_EQ(pair.at_a.messages()[2].protocol_version, 2) << "marked 2 whatever its start byte";
  pair.a->sendMessageObject(heartbeat(1, 1));
  ASSERT_TRUE(pair.at_b.waitFor(2));
  EXPECT_EQ(pair.at_b.messages()[1].magic, kMavLinkStx2);
}

// The advertisement itself is enough to switch a, even though it travels in a frame b sends before
// it has heard any version 2.
TEST(MavLinkConnection, AutopilotAdvertisingMavLinkTwoSwitchesTheConnection) {
  // 0x1FFF sets the thirteen bits below 0x2000 and leaves that bit clear, so a stays on version 1;
  // 0x2000 sets that bit alone and a switches. Each value gets a fresh pair because the switch is
  // permanent for a connection.
  for (uint64_t capabilities : {uint64_t{0x1FFF}, uint64_t{0x2000}}) {
    UdpPair pair;
    MavLinkAutopilotVersion version;
    version.sysid = 1;
    version.capabilities = capabilities;
    pair.b->sendMessageObject(version);
    ASSERT_TRUE(pair.at_a.waitFor(1));
    pair.a->sendMessageObject(heartbeat(1, 1));
    ASSERT_TRUE(pair.at_b.waitFor(1));
    EXPECT_EQ(pair.at_b.messages()[0].magic, capabilities & 0x2000 ? kMavLinkStx2 : kMavLinkStx1)
        << std::hex << capabilities;
  }
}

// Places collectors before, between and after two throwing handlers, one throwing a std::exception
// and one a plain int, and expects all three collectors to hold the same 50 frames in order.
TEST(MavLinkConnection, EveryHandlerGetsEachFrameOnceInOrderWhateverTheOthersThrow) {
  UdpPair pair;
  std::shared_ptr<MavLinkConnection> seen_connection;
  bool on_publisher = false;
  pair.a->addMessageHandler([](std::shared_ptr<MavLinkConnection>, const MavLinkMessage&) {
    throw std::runtime_error("boom");
  });
  Collector after_throw;
  pair.a->addMessageHandler(after_throw.handler());
  pair.a->addMessageHandler([&](std::shared_ptr<MavLinkConnection> c, const MavLinkMessage&) {
    seen_connection = c;
    on_publisher = c->onPublishThread();
    // An int has no what(), so this exercises the separate path that logs "unknown exception".
    throw 42;
  });
  Collector last;
  pair.a->addMessageHandler(last.handler());

  // Capture has to start before the first frame is sent, since the error lines are written on the
  // publisher thread as frames arrive.
  testing::internal::CaptureStderr();
  constexpr uint32_t kFrames = 50;
  for (uint32_t i = 0; i < kFrames; ++i) {
    pair.b->sendMessageObject(heartbeat(7, 3, i));
  }
  ASSERT_TRUE(last.waitFor(kFrames));
  ASSERT_TRUE(pair.at_a.waitFor(kFrames));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("MavLinkConnectionImpl: Error handling message 0 on connection "
                                "'a', details: boom"));
  EXPECT_THAT(errors, HasSubstr("details: unknown exception"));
  for (Collector* collector : {&pair.at_a, &after_throw, &last}) {
    const std::vector<MavLinkMessage> got = collector->messages();
    ASSERT_EQ(got.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
      MavLinkHeartbeat message;
      message.decode(got[i]);
      // Each frame carries its loop index as custom_mode, so a lost, repeated or swapped frame
      // shows up as a mismatch at position i.
      EXPECT_EQ(message.custom_mode, i);
    }
  }
  EXPECT_EQ(seen_connection, pair.a) << "handlers get the factory's object";
  EXPECT_TRUE(on_publisher);
  // The same query that was true inside the handler is false here, because it depends on the
  // calling thread.
  EXPECT_FALSE(pair.a->onPublishThread());
  // The handled count goes up only after the last handler returns: add up successive copies.
  uint32_t handled = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (handled < kFrames && std::chrono::steady_clock::now() < deadline) {
    MavLinkTelemetry telemetry;
    pair.a->copyTelemetry(telemetry);
    // Each copy resets the counters, so the partial counts must be summed. For example, copies of
    // 49 and then 1 make the expected 50.
    handled += telemetry.messages_handled;
  }
  EXPECT_EQ(handled, kFrames) << "a failed handler still counts as handled";
}

TEST(MavLinkConnection, SubscriptionIdsAreNeverReusedAndRemovalLeavesTheOthers) {
  UdpPair pair;
  Collector second;
  const int first_id = pair.a->addMessageHandler([](auto, const MavLinkMessage&) {});
  const int second_id = pair.a->addMessageHandler(second.handler());
  EXPECT_EQ(first_id, 2) << "the pair's collector took 1";
  EXPECT_EQ(second_id, 3);
  // Removing id 2 before the next add gives the connection a chance to hand it out again; the
  // checks below require a fresh id instead.
  pair.a->removeMessageHandler(first_id);
  const int third_id = pair.a->addMessageHandler([](auto, const MavLinkMessage&) {});
  EXPECT_NE(third_id, first_id);
  EXPECT_NE(third_id, second_id);
  pair.a->removeMessageHandler(third_id);
  // An id that was never issued is accepted without effect: the remaining handlers must still
  // receive the frame below.
  pair.a->removeMessageHandler(999);
  pair.b->sendMessageObject(heartbeat(7, 3));
  EXPECT_TRUE(second.waitFor(1));
}

TEST(MavLinkConnection, IgnoredIdsAreNeitherSentNorCounted) {
  UdpPeer peer;
  auto connection =
      MavLinkConnection::openUdpToRemote("out", "127.0.0.1", "127.0.0.1", peer.port());
  // Matching looks at the low byte of the id, so this entry also suppresses 332, since 332 - 256 =
  // 76.
  connection->ignoreMessageId(76);
  DadIzurAdumandLong command;
  connection->sendMessageObject(command);
  MavLinkMessage same_low_byte;  // id 332 = 0x14C: low byte 76
  same_low_byte.msgid = 332;
  same_low_byte.protocol_version = 2;
  connection->sendFrame(same_low_byte);
  connection->sendMessageObject(heartbeat(1, 1, 77));
  // Asking for one frame is enough: the heartbeat is sent last, so if either ignored frame had
  // gone out it would be at index 0 instead.
  const std::vector<MavLinkMessage> frames = parseDatagrams(peer, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].msgid, 0u);
  EXPECT_EQ(frames[0].seq, 0) << "ignored frames take no sequence number";
  MavLinkTelemetry telemetry;
  connection->copyTelemetry(telemetry);
  EXPECT_EQ(telemetry.messages_sent, 1u);
}

// Checks two properties of copyTelemetry: it starts the counts afresh on each call, and it writes
// every field of the caller's struct rather than adding to what was there.
TEST(MavLinkConnection, TelemetryCountsSinceTheLastCopyAndOverwritesEveryCounter) {
  UdpPair pair;
  for (int i = 0; i < 5; ++i) {
    pair.b->sendMessageObject(heartbeat(7, 3));
  }
  ASSERT_TRUE(pair.at_a.waitFor(5));
  // The handled count goes up only after the last handler returns, so it can trail what the
  // handlers have seen; the counts of successive copies add up to the whole.
  MavLinkTelemetry telemetry;
  uint32_t received = 0;
  uint32_t handled = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    // Nonzero values are planted before each copy so that the zeros expected afterwards can only
    // come from copyTelemetry itself.
    telemetry.render_time = 11;
    telemetry.lock_step_resets = 12;
    pair.a->copyTelemetry(telemetry);
    EXPECT_EQ(telemetry.msgid, 204u);
    EXPECT_EQ(telemetry.messages_sent, 0u);
    EXPECT_EQ(telemetry.render_time, 0u);
    EXPECT_EQ(telemetry.lock_step_resets, 0u);
    received += telemetry.messages_received;
    handled += telemetry.messages_handled;
  } while (handled < 5 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(received, 5u);
  EXPECT_EQ(handled, 5u);
  // This is the first copy taken from b, so it still holds all five sends.
  pair.b->copyTelemetry(telemetry);
  EXPECT_EQ(telemetry.messages_sent, 5u);
  // The loop above has already collected a's counts, so with no new traffic this copy must read
  // zero.
  pair.a->copyTelemetry(telemetry);
  EXPECT_EQ(telemetry.messages_received, 0u);
  EXPECT_EQ(telemetry.messages_handled, 0u);
}

// A send without a known peer returns normally but leaves messages_sent unchanged; the same call
// counts once a datagram has told the listener where to send.
TEST(MavLinkConnection, OnlyFramesThatLeftCountAsSent) {
  const uint16_t port = freePort(SOCK_DGRAM);
  auto listener = MavLinkConnection::openUdpListener("in", "127.0.0.1", port);
  Collector got;
  listener->addMessageHandler(got.handler());
  // No peer has spoken yet, so these go nowhere.
  for (int i = 0; i < 5; ++i) {
    listener->sendMessageObject(heartbeat(1, 1, i));
  }
  MavLinkTelemetry telemetry;
  listener->copyTelemetry(telemetry);
  EXPECT_EQ(telemetry.messages_sent, 0u);

  UdpPeer peer;
  // This single frame makes the listener learn the peer's address. The wait that follows ensures
  // it has been processed before the next sends.
  peer.sendTo(port, asText(wireBytes(heartbeat(8, 2))));
  ASSERT_TRUE(got.waitFor(1));
  for (int i = 0; i < 3; ++i) {
    listener->sendMessageObject(heartbeat(1, 1, i));
  }
  EXPECT_EQ(parseDatagrams(peer, 3).size(), 3u);
  listener->copyTelemetry(telemetry);
  EXPECT_EQ(telemetry.messages_sent, 3u);
}

TEST(MavLinkConnection, CorruptFramesAreCountedAndDropped) {
  const uint16_t port = freePort(SOCK_DGRAM);
  auto connection = MavLinkConnection::openUdpListener("in", "127.0.0.1", port);
  Collector got;
  connection->addMessageHandler(got.handler());
  UdpPeer peer;
  std::vector<uint8_t> corrupt = wireBytes(heartbeat(5, 5, 1));
  // In a version-1 frame the payload starts at byte 6, so byte 8 is the third payload byte, part
  // of custom_mode. Changing it while keeping the old checksum makes the check fail, yet the
  // length stays valid.
  corrupt[8] ^= 0xFF;
  peer.sendTo(port, asText(corrupt));
  // The parser has to skip the five text bytes to find the start byte. As this datagram follows
  // the corrupt one, its arrival at the collector also shows that the corrupt one has been dealt
  // with.
  peer.sendTo(port, "noise" + asText(wireBytes(heartbeat(5, 5, 2))));
  ASSERT_TRUE(got.waitFor(1));
  MavLinkHeartbeat message;
  message.decode(got.messages()[0]);
  // The first message the handler sees carries 2, so the corrupt frame with mode 1 was not
  // delivered.
  EXPECT_EQ(message.custom_mode, 2u);
  MavLinkTelemetry telemetry;
  connection->copyTelemetry(telemetry);
  EXPECT_EQ(telemetry.crc_errors, 1u);
  EXPECT_EQ(telemetry.messages_received, 1u);
}

// The exception reaches the caller with its own type and exact text. The sequence number is taken
// before the length check, so a rejected frame leaves a gap in the numbering.
TEST(MavLinkConnection, VersionOneLengthMismatchThrowsUnwrappedAndConsumesASequenceNumber) {
  UdpPeer peer;
  auto connection =
      MavLinkConnection::openUdpToRemote("out", "127.0.0.1", "127.0.0.1", peer.port());
  MavLinkMessage short_heartbeat;
  // The default message id is 0, the heartbeat, whose version-1 payload is 9 bytes, so a length of
  // 3 is refused.
  short_heartbeat.len = 3;
  EXPECT_THAT(
      [&] {
        connection->sendFrame(short_heartbeat);
      },
      ThrowsMessage<std::runtime_error>("Message length 3 doesn't match expected length9\n"));
  connection->sendMessageObject(heartbeat(1, 1));
  const std::vector<MavLinkMessage> frames = parseDatagrams(peer, 1);
  ASSERT_EQ(frames.size(), 1u);
  // The rejected frame used up 0, so the first frame on the wire carries 1, although only one
  // frame counts as sent.
  EXPECT_EQ(frames[0].seq, 1);
  MavLinkTelemetry telemetry;
  connection->copyTelemetry(telemetry);
  EXPECT_EQ(telemetry.messages_sent, 1u);
}

TEST(MavLinkConnection, ToLoopbackBindsToLoopbackWhateverLocalAddressWasGiven) {
  UdpPeer peer;
  auto connection =
      MavLinkConnection::openUdpToRemote("out", "127.0.0.2", "127.0.0.1", peer.port());
  connection->sendMessageObject(heartbeat(1, 1));
  std::string datagram;
  std::string host;
  uint16_t from = 0;
  ASSERT_TRUE(peer.receive(datagram, from, 2000, &host));
  EXPECT_EQ(host, "127.0.0.1");
}

TEST(MavLinkConnection, FinalizeOutgoingStoresTheChecksumBehindThePayload) {
  UdpPair pair;
  MavLinkMessage frame;
  heartbeat(1, 1).encode(frame);
  // 17 is the size of the whole version-1 frame: 6 header bytes, 9 payload bytes and 2 checksum
  // bytes.
  EXPECT_EQ(pair.a->finalizeOutgoing(frame), 17);
  EXPECT_EQ(frame.seq, 0);
  // The payload fills indexes 0 to 8, so the checksum follows at 9 and 10, low byte first. A
  // checksum of 0x1234 would be stored as 0x34, 0x12.
  EXPECT_EQ(frame.payload()[9], frame.checksum & 0xFF);
  EXPECT_EQ(frame.payload()[10], frame.checksum >> 8);
  EXPECT_EQ(pair.a->nextSequenceNumber(), 1);
}

TEST(MavLinkConnection, AfterCloseNothingIsSentAndTheRemoteIdsRemain) {
  UdpPeer peer;
  const uint16_t port = freePort(SOCK_DGRAM);
  auto connection = MavLinkConnection::openUdpListener("in", "127.0.0.1", port);
  Collector got;
  connection->addMessageHandler(got.handler());
  peer.sendTo(port, asText(wireBytes(heartbeat(8, 2))));
  ASSERT_TRUE(got.waitFor(1));
  connection->closeConnection();
  // Closing a second time must be harmless.
  connection->closeConnection();
  EXPECT_FALSE(connection->isLinkOpen());
  // Sending on a closed connection must neither throw nor put anything on the wire; the short
  // receive below is expected to time out.
  connection->sendMessageObject(heartbeat(1, 1));
  std::string datagram;
  uint16_t from = 0;
  EXPECT_FALSE(peer.receive(datagram, from, 100));
  EXPECT_EQ(connection->remoteSystemId(), 8);
  EXPECT_EQ(connection->remoteComponentId(), 2);
  // The port is released: the same local port can be taken again.
  EXPECT_NO_THROW(UdpPeer("127.0.0.1", port));
}

// The handler is added before the close and not again afterwards, so a delivery here shows that
// subscriptions outlive a close and restart.
TEST(MavLinkConnection, RestartOnANewPortDeliversAgain) {
  UdpPeer peer;
  const uint16_t port = freePort(SOCK_DGRAM);
  auto connection = MavLinkConnection::openUdpListener("in", "127.0.0.1", port);
  Collector got;
  connection->addMessageHandler(got.handler());
  // The close must come before the new port is connected, because both use the same local port.
  connection->closeConnection();
  auto fresh = std::make_shared<UdpClientPort>();
  fresh->connect("127.0.0.1", port, "", 0);
  connection->startOnPort("again", fresh);
  peer.sendTo(port, asText(wireBytes(heartbeat(8, 2))));
  ASSERT_TRUE(got.waitFor(1));
  EXPECT_EQ(connection->connectionName(), "again");
}

TEST(MavLinkConnection, StartingAConnectionThatNoSharedPointerOwnsThrows) {
  // Lives on the stack, so shared_from_this has no owner to share and throws std::bad_weak_ptr.
  // Both ways of starting must fail like this and leave the link closed.
  MavLinkConnection unowned;
  EXPECT_THROW(unowned.startOnPort("x", std::make_shared<UdpClientPort>()), std::bad_weak_ptr);
  EXPECT_THROW(unowned.waitForTcpPeer("x", "127.0.0.1", 0), std::bad_weak_ptr);
  EXPECT_FALSE(unowned.isLinkOpen());
}

TEST(MavLinkConnection, HandlerMayCloseItsOwnConnectionAndDropTheLastReference) {
  UdpPeer peer;
  const uint16_t port = freePort(SOCK_DGRAM);
  auto connection = MavLinkConnection::openUdpListener("in", "127.0.0.1", port);
  std::promise<void> closed;
  connection->addMessageHandler([&](std::shared_ptr<MavLinkConnection> c, const MavLinkMessage&) {
    // Runs on the connection's own publisher thread, so the close cannot wait for that thread to
    // finish.
    c->closeConnection();
    closed.set_value();
  });
  // A weak pointer observes the connection's lifetime without extending it.
  std::weak_ptr<MavLinkConnection> watch = connection;
  peer.sendTo(port, asText(wireBytes(heartbeat(8, 2))));
  ASSERT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(connection->isLinkOpen());
  // The publisher may still hold the reference the handler had; dropping ours ends it there.
  connection.reset();
  // Allows about a second for the publisher to let go of its reference, checking every 2 ms.
  for (int i = 0; i < 500 && !watch.expired(); ++i) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(watch.expired());
}

TEST(MavLinkConnection, SerialLinkOverAPseudoTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side cannot be opened until access is granted and it is unlocked, so both calls
  // precede ptsname and the open.
  grantpt(master);
  unlockpt(master);
  auto connection = MavLinkConnection::openSerialLink("serial", ptsname(master), 115200, "init\n");
  Collector got;
  connection->addMessageHandler(got.handler());

  const std::vector<uint8_t> in = wireBytes(heartbeat(4, 4, 99));
  // The test plays the device by writing to the master end; the frame must reach the connection's
  // reader byte for byte, without terminal processing.
  ASSERT_EQ(::write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(got.waitFor(1));
  MavLinkHeartbeat message;
  message.decode(got.messages()[0]);
  EXPECT_EQ(message.custom_mode, 99u);

  connection->sendMessageObject(heartbeat(1, 1, 7));
  std::string out;
  const size_t expected = 5 + 17;  // the init string, then one version-1 heartbeat
  // A read may return any part of the 22 expected bytes, so pieces are gathered until all are
  // there. Each wait is limited to 2 seconds, so missing output fails the test instead of hanging
  // it.
  while (out.size() < expected) {
    char buffer[64];
    pollfd ready = {master, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 2000), 1);
    ssize_t n = ::read(master, buffer, sizeof(buffer));
    ASSERT_GT(n, 0);
    out.append(buffer, n);
  }
  EXPECT_EQ(out.substr(0, 5), "init\n");
  // Comparing whole frames works because this is the connection's first send, so its sequence
  // number is 0 as in the reference bytes.
  EXPECT_EQ(out.substr(5), asText(wireBytes(heartbeat(1, 1, 7))));
  connection->closeConnection();
  // A rate of 0 would hang the line up; the open refuses it and says why.
  EXPECT_THAT(
      [&] {
        MavLinkConnection::openSerialLink("serial", ptsname(master), 0);
      },
      ThrowsMessage<std::runtime_error>(
          HasSubstr(", error=22 (the baud rate must be positive, not 0)")));
  ::close(master);

  EXPECT_THAT(
      [] {
        MavLinkConnection::openSerialLink("serial", "/dev/no-such-tty", 57600);
      },
      ThrowsMessage<std::runtime_error>(
          "Could not open the serial port /dev/no-such-tty, error=2"));
}

// A connection waiting for a TCP peer and a client connection to it.
struct TcpPair {
  uint16_t port = freePort(SOCK_STREAM);
  // Must be owned by a shared pointer from the start, since waitForTcpPeer throws
  // std::bad_weak_ptr otherwise.
  std::shared_ptr<MavLinkConnection> server = std::make_shared<MavLinkConnection>();
  std::shared_ptr<MavLinkConnection> client;
  std::string peer_address;
  TcpPair() {
    // waitForTcpPeer blocks until a peer arrives, so it runs on its own thread while this one
    // connects.
    auto waited = std::async(std::launch::async, [&] {
      return server->waitForTcpPeer("server", "127.0.0.1", port);
    });
    // The client may try before the server is listening and be refused, so it retries for about a
    // second. If client is still null afterwards, the tests catch it with their ASSERT_TRUE.
    for (int i = 0; i < 500 && !client; ++i) {
      try {
        client = MavLinkConnection::openTcpToRemote("client", "0.0.0.0", "127.0.0.1", port);
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(2ms);
      }
    }
    // Waits for the server side to finish starting, so both ends are usable once the constructor
    // returns.
    peer_address = waited.get();
  }
};

TEST(MavLinkConnection, TcpPeersExchangeTypedMessages) {
  TcpPair pair;
  ASSERT_TRUE(pair.client);
  EXPECT_EQ(pair.peer_address, "127.0.0.1");
  EXPECT_EQ(pair.server->connectionName(), "server");
  Collector at_server;
  Collector at_client;
  pair.server->addMessageHandler(at_server.handler());
  pair.client->addMessageHandler(at_client.handler());
  for (uint32_t i = 0; i < 20; ++i) {
    pair.client->sendMessageObject(heartbeat(3, 1, i));
    pair.server->sendMessageObject(heartbeat(1, 1, 100 + i));
  }
  ASSERT_TRUE(at_server.waitFor(20));
  ASSERT_TRUE(at_client.waitFor(20));
  MavLinkHeartbeat last;
  last.decode(at_server.messages()[19]);
  EXPECT_EQ(last.custom_mode, 19u);
  last.decode(at_client.messages()[19]);
  // The server's messages carry 100 + i, so the twentieth holds 119; the offset keeps the two
  // directions distinguishable.
  EXPECT_EQ(last.custom_mode, 119u);
  EXPECT_EQ(pair.server->remoteSystemId(), 3);
}

TEST(MavLinkConnection, ClosingEndsAWaitForATcpPeerAndABlockedTcpRead) {
  auto server = std::make_shared<MavLinkConnection>();
  auto waited = std::async(std::launch::async, [&] {
    // Port 0 lets the system choose a free port, which nobody connects to, so only the close can
    // end this wait.
    return server->waitForTcpPeer("server", "127.0.0.1", 0);
  });
  // Gives the other thread time to get into its accept before the close.
  std::this_thread::sleep_for(50ms);
  server->closeConnection();
  ASSERT_EQ(waited.wait_for(2s), std::future_status::ready);
  EXPECT_THAT(
      [&] {
        // get() rethrows here what waitForTcpPeer threw on the other thread; error 4 is EINTR on
        // Linux.
        waited.get();
      },
      ThrowsMessage<std::runtime_error>("TcpClientPort accept failed with error: 4\n"));
  EXPECT_FALSE(server->isLinkOpen());

  // The client's reader blocks in its read until the close wakes it.
  TcpPair pair;
  ASSERT_TRUE(pair.client);
  // Closing on another thread lets the test put a 2-second limit on it.
  auto closed = std::async(std::launch::async, [&] {
    pair.client->closeConnection();
  });
  ASSERT_EQ(closed.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(pair.client->isLinkOpen());
}

// A plain TCP client socket connected to `port` once something listens there; -1 if nothing
// does within a few seconds.
int connectWhenListening(uint16_t port) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // Every attempt uses a new socket, because the state of a socket after a failed connect is
    // unspecified. On success the caller owns the descriptor and must close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = testing_util::loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// Closes land at scattered moments around the peer's arrival, some between the accept and the
// start on the accepted socket; none may leave the connection open on its closed port.
TEST(MavLinkConnection, CloseAsATcpPeerArrivesIsNeverLost) {
  // A fixed seed repeats the same sequence of delays from run to run, though thread timing still
  // varies.
  std::mt19937 random(44);
  std::uniform_int_distribution<int> delay_us(0, 200);
  for (int round = 0; round < 200 && !HasFailure(); ++round) {
    const uint16_t port = freePort(SOCK_STREAM);
    auto server = std::make_shared<MavLinkConnection>();
    // This future comes from std::async, so its destructor waits for the thread. It is declared
    // after server and port, which the lambda uses by reference, and so is destroyed before them.
    auto waited = std::async(std::launch::async, [&] {
      return server->waitForTcpPeer("server", "127.0.0.1", port);
    });
    // The close runs on a thread of its own, ready before the peer comes: a lost close leaves
    // a reader that never ends, and joining it would hang the test instead of failing it.
    auto go = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> close_returned;
    std::future<void> closed = close_returned.get_future();
    // Everything the detached thread uses is captured by value or moved in, as it may outlive this
    // round. The lambda is mutable because set_value changes the promise it holds.
    std::thread([server, go, done = std::move(close_returned)]() mutable {
      // Spins rather than sleeps, since waking from a sleep could take longer than the 0 to 200
      // microsecond delays being tried.
      while (!go->load()) {
      }
      server->closeConnection();
      done.set_value();
    }).detach();
    const int client = connectWhenListening(port);
    const auto close_at =
        std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
    while (std::chrono::steady_clock::now() < close_at) {
    }
    // Released before the check on client, so the spinning thread ends even when that check leaves
    // the test.
    go->store(true);
    ASSERT_GE(client, 0);
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "round " << round;
    try {
      // Both outcomes are valid: the address if the peer was accepted before the close, or the
      // interrupted accept if the close won.
      EXPECT_EQ(waited.get(), "127.0.0.1");
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "TcpClientPort accept failed with error: 4\n") << "round " << round;
    }
    // Checked only after get(), when the waiting thread can no longer start the connection.
    // Whichever side won, the link must be closed.
    EXPECT_FALSE(server->isLinkOpen()) << "round " << round;
    ::close(client);
  }
}

// A client connection floods a peer that stops reading: its sends wait for room rather than
// fail (a failed send would leave a frame half-written on the wire), and once the peer reads
// again every frame arrives whole and in order.
TEST(MavLinkConnection, TcpClientSendsWaitWhileThePeerStopsReading) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A small receive window (inherited by the accepted socket) so the buffers fill early.
  const int window = 4096;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
  sockaddr_in address = testing_util::loopbackAddress(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // With the socket listening, the kernel completes the client's connect before accept is called,
  // so one thread can do both in turn.
  ASSERT_EQ(::listen(listener, 1), 0);
  auto client = MavLinkConnection::openTcpToRemote("client", "0.0.0.0", "127.0.0.1",
                                                   testing_util::boundPort(listener));
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  // 24,000 frames of 262 bytes: more than the largest send buffer the kernel grants.
  constexpr uint32_t kFrames = 24000;
  std::atomic<uint32_t> sent{0};
  std::atomic<bool> done{false};
  std::string failure;
  std::thread sender([&] {
    try {
      MavLinkFileTransferProtocol message;
      for (uint32_t i = 0; i < kFrames; ++i) {
        // Each frame carries its index in the first four payload bytes, which lets the reader
        // check the order.
        std::memcpy(message.payload, &i, sizeof(i));
        client->sendMessageObject(message);
        ++sent;
      }
    } catch (const std::exception& e) {
      // Written before done is set and read only after join, so the plain string needs no lock.
      failure = e.what();
    }
    done = true;
  });
  // The peer reads nothing until the sender is held up (or has given up), at most 3 s.
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  uint32_t last = sent.load();
  auto still_since = std::chrono::steady_clock::now();
  // The sender counts as held up once sent has stood still for more than 300 ms, sampled every 20
  // ms. Reading earlier would free buffer space before the sends had to wait.
  while (!done && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    const auto now = std::chrono::steady_clock::now();
    if (sent.load() != last) {
      last = sent.load();
      still_since = now;
    } else if (now - still_since > 300ms) {
      break;
    }
  }

  FrameParseStatus status;
  MavLinkMessage frame;
  MavLinkMessage finished;
  uint32_t good = 0;
  uint32_t in_order = 0;
  int bad = 0;
  char buffer[65536];
  // Bad frames count towards the total too, so a corrupted frame does not keep the loop waiting
  // for one more; a 5-second silence or a closed stream also ends it.
  while (good + static_cast<uint32_t>(bad) < kFrames) {
    pollfd ready = {peer, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) {
      break;
    }
    const ssize_t n = ::read(peer, buffer, sizeof(buffer));
    if (n <= 0) {
      break;
    }
    // TCP keeps no frame boundaries, so a read can end in the middle of a frame; the parser state
    // declared outside the loop picks it up with the next read.
    for (ssize_t i = 0; i < n; ++i) {
      const uint8_t outcome =
          parseFrameByte(status, frame, static_cast<uint8_t>(buffer[i]), finished);
      if (outcome == kFrameBadChecksum) {
        ++bad;
      } else if (outcome == kFrameGood) {
        MavLinkFileTransferProtocol arrived;
        arrived.decode(finished);
        uint32_t index = 0;
        std::memcpy(&index, arrived.payload, sizeof(index));
        // good still holds the number of earlier frames here, so the third frame, with good at 2,
        // must carry index 2. One missing frame would put all later ones out of step.
        in_order += index == good ? 1 : 0;
        ++good;
      }
    }
  }
  sender.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(good, kFrames);
  EXPECT_EQ(in_order, kFrames);
  EXPECT_EQ(bad, 0);
  client->closeConnection();
  ::close(peer);
  ::close(listener);
}

TEST(MavLinkConnection, BridgeForwardsEachWayOnceAndCarriesVersionTwoOneWay) {
  // x <-> a == bridge == b <-> y
  UdpPair left;
  UdpPair right;
  // References name the four ends by their place in the chain. On the right side the roles are
  // turned round: b is the connecting end and y the listener.
  std::shared_ptr<MavLinkConnection>& x = left.b;
  std::shared_ptr<MavLinkConnection>& a = left.a;
  std::shared_ptr<MavLinkConnection>& b = right.b;
  std::shared_ptr<MavLinkConnection>& y = right.a;
  a->bridgeTo(b, true, true);
  // y learns b as its peer, and a learns x.
  b->sendMessageObject(heartbeat(2, 2, 1));
  ASSERT_TRUE(right.at_a.waitFor(1));
  x->sendMessageObject(heartbeat(9, 1, 2, 2));
  ASSERT_TRUE(right.at_a.waitFor(2));
  const MavLinkMessage forwarded = right.at_a.messages()[1];
  EXPECT_EQ(forwarded.sysid, 9) << "forwarded frames keep their ids";
  EXPECT_EQ(forwarded.magic, kMavLinkStx2) << "a spoke version 2, so b does now";

  y->sendMessageObject(heartbeat(5, 1, 3));
  ASSERT_TRUE(left.at_b.waitFor(1));
  EXPECT_EQ(left.at_b.messages()[0].sysid, 5);
  // Nothing echoes: each end got the other's frame once and its own connection's frame.
  a->sendMessageObject(heartbeat(1, 1, 4));
  ASSERT_TRUE(left.at_b.waitFor(2));
  // An echo would arrive late, so the exact counts are taken only after a pause.
  std::this_thread::sleep_for(50ms);
  // x has y's frame and a's own, y has b's own and x's forwarded frame, while a and b hold one
  // each, from x and y. Any frame sent back would raise one of these counts.
  EXPECT_EQ(left.at_b.size(), 2u);
  EXPECT_EQ(right.at_a.size(), 2u);
  EXPECT_EQ(left.at_a.size(), 1u);
  EXPECT_EQ(right.at_b.size(), 1u);
}

TEST(MavLinkConnection, ThreadsAreNamedAndAHandlerMayRestartItsOwnConnection) {
  UdpPeer peer;
  const uint16_t port = freePort(SOCK_DGRAM);
  auto connection = MavLinkConnection::openUdpListener("in", "127.0.0.1", port);
  std::promise<std::string> thread_name;
  std::atomic<bool> restarted{false};
  Collector after_restart;
  connection->addMessageHandler([&](std::shared_ptr<MavLinkConnection> c, const MavLinkMessage&) {
    // This handler stays registered across the restart, so the second datagram reaches it again;
    // the flag keeps it from restarting twice and from setting the promise a second time, which
    // would throw.
    if (restarted.exchange(true)) {
      return;
    }
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // The order matters: closing frees the port for the new socket, and the collector is added
    // before the start so that it is there for the first frame.
    c->closeConnection();
    auto fresh = std::make_shared<UdpClientPort>();
    fresh->connect("127.0.0.1", port, "", 0);
    c->addMessageHandler(after_restart.handler());
    c->startOnPort("restarted", fresh);
    // Set last, so the test thread sends its second datagram only when the new port is already
    // bound.
    thread_name.set_value(name);
  });
  testing::internal::CaptureStderr();
  peer.sendTo(port, asText(wireBytes(heartbeat(8, 2))));
  auto name = thread_name.get_future();
  ASSERT_EQ(name.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(name.get(), "MavLinkThread");
  // The publisher that ran the restart could not join itself: the new start set it free.
  EXPECT_TRUE(connection->isLinkOpen());
  peer.sendTo(port, asText(wireBytes(heartbeat(8, 2))));
  ASSERT_TRUE(after_restart.waitFor(1));
  // An exact comparison: the notice about the released thread must appear once, with no handler
  // error beside it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread was cleaned up!");
  EXPECT_EQ(connection->connectionName(), "restarted");
}

// The restarting handler waits until the new publisher has delivered a second datagram (and so
// refreshed the handler list) before it returns; its own publisher then goes on to the next
// handler of the list it started with, which must still be there.
TEST(MavLinkConnection, HandlerRestartingWhileTheNewPublisherDeliversLeavesTheOldListIntact) {
  UdpPeer peer;
  const uint16_t port = freePort(SOCK_DGRAM);
  auto connection = MavLinkConnection::openUdpListener("in", "127.0.0.1", port);
  std::atomic<bool> restarted{false};
  Collector after_restart;
  std::atomic<bool> new_publisher_delivered{false};
  connection->addMessageHandler([&](std::shared_ptr<MavLinkConnection> c, const MavLinkMessage&) {
    if (restarted.exchange(true)) {
      return;
    }
    c->closeConnection();
    auto fresh = std::make_shared<UdpClientPort>();
    fresh->connect("127.0.0.1", port, "", 0);
    c->addMessageHandler(after_restart.handler());
    c->startOnPort("restarted", fresh);
    // Sent from inside the handler, so it can only be picked up by the new publisher while the old
    // one is still held here. Mode 2 tells it apart from the first datagram's mode 1.
    peer.sendTo(port, asText(wireBytes(heartbeat(8, 2, 2))));
    new_publisher_delivered = after_restart.waitFor(1);
  });
  Collector next;
  connection->addMessageHandler(next.handler());
  peer.sendTo(port, asText(wireBytes(heartbeat(8, 2, 1))));
  // next is expected twice: once from the new publisher, and once from the old one when it moves
  // on after the restarting handler returns.
  ASSERT_TRUE(next.waitFor(2));
  // The old publisher calls next only after the handler has stored this flag, so it is settled
  // once both messages are in.
  EXPECT_TRUE(new_publisher_delivered);
  // The new publisher's frame first (the old one was held up in the restarting handler).
  std::vector<uint32_t> modes;
  for (const MavLinkMessage& msg : next.messages()) {
    MavLinkHeartbeat beat;
    beat.decode(msg);
    modes.push_back(beat.custom_mode);
  }
  EXPECT_THAT(modes, testing::ElementsAre(2u, 1u));
}

}  // namespace
}  // namespace dadizuradu
