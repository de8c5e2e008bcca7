/*
 * Drives a node over a loopback link against a scripted autopilot and checks both what it sends
 * and how its asynchronous results complete. Calls such as sendCommandWithAck subscribe to the
 * connection and return a result, which the matching reply completes on the connection's thread or
 * a wait ends by timing out. The tests therefore start the operation before the autopilot replies,
 * and flush the link before they count frames. Some tests watch the connection through a weak
 * pointer to see that finished or abandoned operations release it.
 */
#include "mavlink/mavlink_node.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/mavlink_log.h"
#include "mavlink/messages/mavlink_commands.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/connection_test_util.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mavlink/tests/scripted_autopilot.h"

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;
using testing_util::Collector;
using testing_util::NodeOnLink;
using testing_util::ScriptedAutopilot;

constexpr int kNodeSystem = NodeOnLink::kNodeSystem;
constexpr int kNodeComponent = NodeOnLink::kNodeComponent;
constexpr char kNoConnection[] =
    "Cannot perform operation as there is no connection, did you forget to call connect() ?";

DadIzurAdumandLong commandIn(const MavLinkMessage& frame) {
  DadIzurAdumandLong command;
  command.decode(frame);
  return command;
}

// The id is compared first, so that the payload of another message type is never decoded as a
// command.
bool isCommand(const MavLinkMessage& frame, uint16_t number) {
  return frame.msgid == DadIzurAdumandLong::kMessageId && commandIn(frame).command == number;
}

TEST(MavLinkNode, HeartbeatsGoOutOncePerSecondAsAGroundStation) {
  NodeOnLink link;
  link.node.beginHeartbeatLoop();
  link.node.beginHeartbeatLoop();  // a second start changes nothing
  ASSERT_TRUE(link.autopilot.waitForCount(MavLinkHeartbeat::kMessageId, 1));
  const auto first = std::chrono::steady_clock::now();
  // The third heartbeat comes two periods after the first. The clock is read only once the first
  // has been noticed, so the measured span can fall a little short of two seconds.
  ASSERT_TRUE(link.autopilot.waitForCount(MavLinkHeartbeat::kMessageId, 3));
  // Two periods: a sleep never ends early, so only a second loop or a short period comes in
  // under them; a loaded machine may add to them, hence the wide upper bound.
  const auto span = std::chrono::steady_clock::now() - first;
  EXPECT_GE(span, 1600ms);
  EXPECT_LT(span, 5s);
  const auto heartbeats = link.autopilot.receivedWithId(MavLinkHeartbeat::kMessageId);
  MavLinkHeartbeat beat;
  beat.decode(heartbeats[0]);
  EXPECT_EQ(heartbeats[0].sysid, kNodeSystem);
  EXPECT_EQ(heartbeats[0].compid, kNodeComponent);
  EXPECT_EQ(beat.type, 6);
  EXPECT_EQ(beat.autopilot, 0);
  EXPECT_EQ(beat.base_mode, 0);
  EXPECT_EQ(beat.custom_mode, 0u);
  EXPECT_EQ(beat.system_status, 0);
  EXPECT_EQ(beat.mavlink_version, 3);
  // Detaching stops the loop at once rather than after the period.
  const auto start = std::chrono::steady_clock::now();
  link.node.detachConnection();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(MavLinkNode, HeartbeatWithoutAConnectionIsLoggedAndTheLoopGoesOnOnceConnected) {
  MavLinkNode node(kNodeSystem, kNodeComponent);
  testing::internal::CaptureStdout();
  // The missing connection doesn't reach the caller as an exception: it is caught and reported on
  // standard output, and that is what lets the loop survive until a connection exists.
  node.emitHeartbeat();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output,
            std::string("Caught and ignoring exception sending heartbeat: ") + kNoConnection);

  // The loop starts with nothing to send on, and connecting later is enough for heartbeats to flow
  // without a second start.
  node.beginHeartbeatLoop();
  ScriptedAutopilot autopilot;
  node.connect(autopilot.openNodeConnection());
  EXPECT_TRUE(autopilot.waitForCount(MavLinkHeartbeat::kMessageId, 1));
}

TEST(MavLinkNode, AsksForCapabilitiesOnceInItsLifeWhateverTheHeartbeatsAndReconnects) {
  NodeOnLink link;
  link.autopilot.send(testing_util::heartbeat(ScriptedAutopilot::kSystemId, 1));
  // Waits for one frame more than this test has sent, and for two more after the reconnect below,
  // so frames that come with each connect are counted as well.
  ASSERT_TRUE(link.seen.waitFor(2));
  link.reconnect();
  link.autopilot.send(testing_util::heartbeat(ScriptedAutopilot::kSystemId, 1));
  ASSERT_TRUE(link.seen.waitFor(4));
  // Lets everything the node has sent so far arrive first; without it, a second request still in
  // transit could be missed by the count below.
  link.flush();

  const auto requests = link.autopilot.receivedWithId(DadIzurAdumandLong::kMessageId);
  ASSERT_EQ(requests.size(), 1u);
  const DadIzurAdumandLong request = commandIn(requests[0]);
  EXPECT_EQ(request.command, MavCmdRequestAutopilotCapabilities::kCommandId);
  EXPECT_EQ(request.param1, 1.0f);
  EXPECT_EQ(request.confirmation, 1);
  EXPECT_EQ(request.target_system, ScriptedAutopilot::kSystemId);
  EXPECT_EQ(request.target_component, ScriptedAutopilot::kComponentId);
  EXPECT_EQ(requests[0].sysid, kNodeSystem);
  EXPECT_EQ(requests[0].compid, kNodeComponent);
}

// Counts the capability requests a connection sends.
class CapabilityRequests : public MavLinkLog {
 public:
  void write(const MavLinkMessage& msg, uint64_t) override {
    if (isCommand(msg, MavCmdRequestAutopilotCapabilities::kCommandId)) {
      ++count;
    }
  }
  // Atomic because the connection writes to its log from its own threads while the test thread
  // polls the count.
  std::atomic<int> count{0};
};

TEST(MavLinkNode, AHeartbeatHandledAsTheNodeConnectsStillGetsTheCapabilityRequestOut) {
  // Heartbeats stream in while each new node connects, so one is handled as soon as the node's
  // handler can run. Were that before the node held its connection, the request would fail for
  // want of one, and the node's only request would be spent.
  constexpr int kTrials = 300;
  testing_util::UdpPeer autopilot;
  // Tells the flooding thread which port to send to; 0 pauses it between trials, while no listener
  // is up.
  std::atomic<uint16_t> target{0};
  std::atomic<bool> done{false};
  std::thread flood([&] {
    const std::vector<uint8_t> frame =
        testing_util::wireBytes(testing_util::heartbeat(ScriptedAutopilot::kSystemId, 1));
    const std::string bytes(frame.begin(), frame.end());
    while (!done) {
      if (const uint16_t port = target) {
        autopilot.sendTo(port, bytes);
      } else {
        std::this_thread::yield();
      }
    }
  });
  int lost = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const uint16_t port = testing_util::freePort(SOCK_DGRAM);
    std::shared_ptr<MavLinkConnection> connection =
        MavLinkConnection::openUdpListener("node", "127.0.0.1", port);
    auto requests = std::make_shared<CapabilityRequests>();
    // Set before the node connects, so that a request sent during the connect is counted too.
    connection->setSentLog(requests);
    Collector seen;
    connection->addMessageHandler(seen.handler());
    target = port;
    // The node is connected only after a heartbeat has been seen, which proves that the stream is
    // already running at that moment.
    ASSERT_TRUE(seen.waitFor(1)) << "no heartbeats at trial " << trial;
    MavLinkNode node(kNodeSystem, kNodeComponent);
    // Another reader of the connection, as the heartbeat thread is, slows the connect down
    // wherever it takes the connection's lock.
    std::atomic<bool> connected{false};
    std::thread reader([&] {
      while (!connected) {
        node.linkedConnection();
      }
    });
    node.connect(connection);
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // Polls instead of waiting a fixed time, so a trial normally ends as soon as the request is
    // out, and only a lost one costs the full five seconds.
    while (requests->count == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    connected = true;
    reader.join();
    // Lost requests are added up rather than ending the test, so the final message tells how often
    // the race was lost over all trials.
    lost += requests->count == 0 ? 1 : 0;
    target = 0;
    node.detachConnection();
  }
  done = true;
  flood.join();
  EXPECT_EQ(lost, 0) << "of " << kTrials << " nodes";
}

TEST(MavLinkNode, KnownCapabilitiesComeAtOnceUntilTheNextConnect) {
  NodeOnLink link;
  MavLinkAutopilotVersion version;
  version.sysid = ScriptedAutopilot::kSystemId;
  version.capabilities = 0xE4EF;
  version.flight_sw_version = 0x010C0300;
  link.autopilot.send(version);
  ASSERT_TRUE(link.seen.waitFor(2));

  link.flush();
  const size_t sent_before = link.autopilot.received().size();
  MavLinkAutopilotVersion got;
  // A wait of 0 succeeds only if the result is complete when it is returned, so the version seen
  // earlier must have been remembered.
  ASSERT_TRUE(link.node.getCapabilities().wait(0, &got));
  EXPECT_EQ(got.capabilities, 0xE4EFu);
  EXPECT_EQ(got.flight_sw_version, 0x010C0300u);
  link.flush();
  // The flush itself sends one marker frame, which accounts for the single extra frame; a
  // capability request would make it two.
  EXPECT_EQ(link.autopilot.received().size(), sent_before + 1) << "only the marker was sent";

  // After a new connect the node asks anew, and the next AUTOPILOT_VERSION answers.
  link.reconnect();
  // Asked before the new version is sent: after the reconnect the remembered 0xE4EF no longer
  // counts, so the result stays open until the 0x1 arrives.
  AsyncResult<MavLinkAutopilotVersion> asked = link.node.getCapabilities();
  version.capabilities = 0x1;
  link.autopilot.send(version);
  ASSERT_TRUE(asked.wait(5000, &got));
  EXPECT_EQ(got.capabilities, 0x1u);
  link.flush();
  size_t requests = 0;
  for (const MavLinkMessage& frame : link.autopilot.received()) {
    requests += isCommand(frame, MavCmdRequestAutopilotCapabilities::kCommandId) ? 1 : 0;
  }
  EXPECT_EQ(requests, 2u) << "the first heartbeat's request and this one";
}

TEST(MavLinkNode, AcknowledgementResultDecidesTheCommandOutcome) {
  struct Case {
    uint8_t result;
    bool accepted;
    std::string line;
  };
  const Case cases[] = {
      {0, true, "### command 400 result: MAV_RESULT_ACCEPTED"},
      {1, false, "### command 400 result: MAV_RESULT_TEMPORARILY_REJECTED"},
      {2, false, "### command 400 unexpected result: 2"},  // MAV_RESULT_DENIED
      {3, false, "### command 400 result: MAV_RESULT_UNSUPPORTED"},
      {4, false, "### command 400 result: MAV_RESULT_FAILED"},
      {5, false, "### command 400 unexpected result: 5"},  // MAV_RESULT_IN_PROGRESS
      {77, false, "### command 400 unexpected result: 77"},
  };
  for (const Case& c : cases) {
    ScriptedAutopilot::Script script;
    script.ackResults[MavCmdComponentArmDisarm::kCommandId] = c.result;
    NodeOnLink link(script);
    MavCmdComponentArmDisarm arm;
    arm.arm = 1;
    // The result line is printed while the acknowledgement is handled, so the capture has to span
    // both the sending and the wait.
    testing::internal::CaptureStdout();
    AsyncResult<bool> acked = link.node.sendCommandWithAck(arm);
    // Starts as the opposite of the expected value, so a wait that reports success without storing
    // anything fails the comparison below.
    bool accepted = !c.accepted;
    const bool answered = acked.wait(5000, &accepted);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered) << "result " << int{c.result};
    // Two outcomes are kept apart here: for result 4 the wait succeeds, because an answer came,
    // while the value it delivers is false.
    EXPECT_EQ(accepted, c.accepted) << "result " << int{c.result};
    EXPECT_THAT(output, HasSubstr(c.line));
    auto sent = link.autopilot.waitFor([](const MavLinkMessage& frame) {
      return isCommand(frame, MavCmdComponentArmDisarm::kCommandId);
    });
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(commandIn(*sent).param1, 1.0f);
    EXPECT_EQ(commandIn(*sent).confirmation, 1);
  }
}

TEST(MavLinkNode, AckForAnotherCommandLeavesTheResultOpenAndSilenceTimesOut) {
  ScriptedAutopilot::Script script;
  script.ackOtherCommandFirst = MavCmdNavLand::kCommandId;
  script.ackResults[MavCmdNavTakeoff::kCommandId] = 0;
  NodeOnLink link(script);

  // The autopilot acks landing first; only the takeoff ack that follows completes it.
  MavCmdNavTakeoff takeoff;
  AsyncResult<bool> acked = link.node.sendCommandWithAck(takeoff);
  bool accepted = false;
  ASSERT_TRUE(acked.wait(5000, &accepted));
  EXPECT_TRUE(accepted);
  const std::vector<MavLinkMessage> frames = link.seen.messages();
  ASSERT_GE(frames.size(), 3u);
  DadIzurAdumandAck first;
  // The takeoff acknowledgement is the last frame seen, so the one before it has to be the landing
  // acknowledgement that was passed over.
  first.decode(frames[frames.size() - 2]);
  EXPECT_EQ(first.command, MavCmdNavLand::kCommandId);

  // A command nobody acknowledges times out, and its late ack finds nothing to complete.
  MavCmdDoSetHome home;
  AsyncResult<bool> unanswered = link.node.sendCommandWithAck(home);
  EXPECT_FALSE(unanswered.wait(100, &accepted));
  // A timeout completes the result for good. That is why the late acknowledgement below cannot
  // turn it into a success.
  EXPECT_TRUE(unanswered.isCompleted());
  DadIzurAdumandAck late;
  late.sysid = ScriptedAutopilot::kSystemId;
  late.command = MavCmdDoSetHome::kCommandId;
  link.autopilot.send(late);
  EXPECT_FALSE(unanswered.wait(100, &accepted));
}

// A handler left subscribed would hold its result, whose cancel handler holds the connection:
// once every wait is over and the node lets go, nothing may keep the connection alive.
TEST(MavLinkNode, AnsweredAndTimedOutWaitsLeaveNoHandlerBehind) {
  ScriptedAutopilot::Script script;
  script.ackResults[MavCmdNavLand::kCommandId] = 0;
  NodeOnLink link(script);
  // A weak pointer observes the connection without adding an owner, so it expires as soon as the
  // last real owner lets go.
  std::weak_ptr<MavLinkConnection> connection = link.node.linkedConnection();
  {
    MavCmdNavLand land;
    // Covers the answered path; the waits that follow end by timeout. Each result is a temporary
    // that is gone after its statement, so only a handler left on the connection could still hold
    // it.
    EXPECT_TRUE(link.node.sendCommandWithAck(land).wait(5000, nullptr));
    MavCmdDoSetHome home;
    EXPECT_FALSE(link.node.sendCommandWithAck(home).wait(50, nullptr));
    EXPECT_FALSE(link.node.readParameter("NOT_THERE").wait(50, nullptr));
    EXPECT_FALSE(link.node.waitForHeartbeat().wait(50, nullptr));
    EXPECT_FALSE(link.node.getCapabilities().wait(50, nullptr));
  }
  link.node.detachConnection();
  EXPECT_TRUE(connection.expired());
}

TEST(MavLinkNode, AnAbandonedUnansweredResultDoesNotKeepItsConnectionAlive) {
  std::weak_ptr<MavLinkConnection> weak;
  {
    NodeOnLink link;  // the autopilot acknowledges nothing
    weak = link.node.linkedConnection();
    MavCmdNavReturnToLaunch command;
    // The results are dropped without any wait, so no timeout can unsubscribe their handlers.
    // Letting go of the link has to be enough to break the cycle between connection, handler and
    // result.
    link.node.sendCommandWithAck(command);
    link.node.waitForHeartbeat();
    link.node.detachConnection();
  }
  EXPECT_TRUE(weak.expired());
}

TEST(MavLinkNode, MessageRateIsSentAsAnIntervalInMicroseconds) {
  struct Case {
    int rate;
    float interval;
  };
  // The interval is 1,000,000 divided by the rate: 50 per second gives 20000. The division is done
  // in floating point, so a rate of 0 yields infinity instead of trapping.
  const Case cases[] = {{50, 20000.0f}, {3, 1000000.0f / 3.0f}, {0, HUGE_VALF}};
  NodeOnLink link;
  for (const Case& c : cases) {
    link.node.requestMessageRate(MavLinkAttitude::kMessageId, c.rate);
  }
  link.flush();
  std::vector<DadIzurAdumandLong> requests;
  for (const MavLinkMessage& frame :
       link.autopilot.receivedWithId(DadIzurAdumandLong::kMessageId)) {
    // The capability request goes out as the same message type, so the frames are also filtered by
    // command number before they are compared by index.
    if (isCommand(frame, MavCmdSetMessageInterval::kCommandId)) {
      requests.push_back(commandIn(frame));
    }
  }
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].param1, static_cast<float>(MavLinkAttitude::kMessageId));
    EXPECT_EQ(requests[i].param2, cases[i].interval) << "rate " << cases[i].rate;
    EXPECT_EQ(requests[i].param3, 0.0f);
    EXPECT_EQ(requests[i].confirmation, 1);
  }
}

TEST(MavLinkNode, BeforeAnyFrameCommandsGoToSystem255AndRawFramesGetTheNodeIds) {
  ScriptedAutopilot autopilot;
  MavLinkNode node(kNodeSystem, kNodeComponent);
  // Connects directly instead of through NodeOnLink, because the autopilot must not have sent
  // anything yet for the target ids to be unknown.
  node.connect(
      MavLinkConnection::openUdpToRemote("node", "127.0.0.1", "127.0.0.1", autopilot.port()));
  EXPECT_EQ(node.getTargetSystemId(), -1);
  EXPECT_EQ(node.getTargetComponentId(), 0);
  MavCmdNavReturnToLaunch home;
  node.sendCommandLong(home);
  auto sent = autopilot.waitForId(DadIzurAdumandLong::kMessageId);
  ASSERT_TRUE(sent.has_value());
  // The unknown target -1 becomes 255 when it is narrowed to the one-byte field of the command.
  EXPECT_EQ(commandIn(*sent).target_system, 255);
  EXPECT_EQ(commandIn(*sent).target_component, 0);

  MavLinkMessage raw;
  // The frame arrives with ids 9 and 8, and sendRawMessage replaces them with the node's own, so a
  // raw frame can't be sent under another sender's ids this way.
  testing_util::heartbeat(9, 8).encode(raw);
  node.sendRawMessage(raw);
  auto beat = autopilot.waitForId(MavLinkHeartbeat::kMessageId);
  ASSERT_TRUE(beat.has_value());
  EXPECT_EQ(beat->sysid, kNodeSystem);
  EXPECT_EQ(beat->compid, kNodeComponent);
}

TEST(MavLinkNode, HeartbeatWaitIsCompletedByTheNextHeartbeat) {
  NodeOnLink link;
  // Subscribes before the heartbeat is sent; the wait takes the next heartbeat to arrive and isn't
  // satisfied by an earlier one.
  AsyncResult<MavLinkHeartbeat> next = link.node.waitForHeartbeat();
  link.autopilot.send(testing_util::heartbeat(ScriptedAutopilot::kSystemId, 1, 0x30000));
  MavLinkHeartbeat got;
  ASSERT_TRUE(next.wait(5000, &got));
  EXPECT_EQ(got.custom_mode, 0x30000u);
}

TEST(MavLinkNode, OperationsWithoutAConnectionThrowAndDetachingTwiceIsHarmless) {
  MavLinkNode node(1, 2);
  MavCmdNavLand land;
  MavLinkHeartbeat beat;
  MavLinkMessage raw;
  // Each operation is wrapped on its own, so that one which fails to throw is reported by its
  // index and the rest are still tried.
  const std::vector<std::function<void()>> operations = {
      [&] {
        node.getTargetSystemId();
      },
      [&] {
        node.getTargetComponentId();
      },
      [&] {
        node.sendTypedMessage(beat);
      },
      [&] {
        node.sendRawMessage(raw);
      },
      [&] {
        node.sendCommandLong(land);
      },
      [&] {
        node.sendCommandWithAck(land);
      },
      [&] {
        node.requestMessageRate(30, 10);
      },
      [&] {
        node.getCapabilities();
      },
      [&] {
        node.waitForHeartbeat();
      },
      [&] {
        node.getParamList();
      },
      [&] {
        node.readParameter("MPC_XY_VEL_MAX");
      },
      [&] {
        node.writeParameter({"MPC_XY_VEL_MAX", -1, 5.0f, 9});
      },
  };
  for (size_t i = 0; i < operations.size(); ++i) {
    EXPECT_THAT(operations[i], ThrowsMessage<std::runtime_error>(HasSubstr(kNoConnection)))
        << "operation " << i;
  }
  // Asking for the connection yields null instead of throwing, and the local ids remain available
  // because they don't depend on a connection.
  EXPECT_EQ(node.linkedConnection(), nullptr);
  node.detachConnection();
  node.detachConnection();
  EXPECT_EQ(node.getLocalSystemId(), 1);
  EXPECT_EQ(node.getLocalComponentId(), 2);
}

TEST(MavLinkNode, BlockingOperationsRefuseThePublishThreadAndSendNothing) {
  std::promise<std::vector<std::string>> errors;
  std::atomic<bool> once{false};
  // Declared after the promise and the flag, so it is destroyed before them; the handler refers to
  // both and may run for as long as the link exists.
  NodeOnLink link;
  link.node.linkedConnection()->addMessageHandler(
      [&](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) {
        // Other messages return before the flag is touched, so only a heartbeat can use it up.
        // Later heartbeats are turned away because a promise accepts a value only once.
        if (msg.msgid != MavLinkHeartbeat::kMessageId || once.exchange(true)) {
          return;
        }
        std::vector<std::string> texts;
        // Both operations wait for replies that this very thread would have to deliver, so running
        // them here could never finish; they are expected to refuse at once.
        for (auto operation : std::vector<std::function<void()>>{
                 [&] {
                   link.node.getParamList();
                 },
                 [&] {
                   link.node.writeParameter({"SYS_AUTOSTART", -1, 1.0f, 6});
                 }}) {
          try {
            operation();
            texts.push_back("no error");
          } catch (const std::exception& e) {
            // The exception is caught inside the handler, which turns it into text for the test
            // thread and keeps it from unwinding into the connection's thread.
            texts.push_back(e.what());
          }
        }
        errors.set_value(texts);
      });
  link.autopilot.send(testing_util::heartbeat(ScriptedAutopilot::kSystemId, 1));
  auto future = errors.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  for (const std::string& text : future.get()) {
    EXPECT_EQ(text, "Cannot perform blocking operation on the connection publish thread");
  }
  // After the flush, an empty list means that nothing was sent, not merely that it hasn't arrived:
  // the refusal has to come before the first request.
  link.flush();
  EXPECT_TRUE(link.autopilot.receivedWithId(MavLinkParamRequestList::kMessageId).empty());
  EXPECT_TRUE(link.autopilot.receivedWithId(MavLinkParamRequestRead::kMessageId).empty());
}

}  // namespace
}  // namespace dadizuradu
