// The PX4 connector's sensor exchange driven by a physics world's runner against a scripted PX4
// over UDP, TCP and a pseudo-terminal: lock-step, its time-out, and a simulation pause.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/autopilot/tests/px4_test_rig.h"
#include "corelib/autopilot/tests/scripted_px4.h"
#include "mavlink/messages/mavlink_messages.h"

namespace qalt::testing {
namespace {

using dadizuradu::MavLinkHilActuatorControls;
using dadizuradu::MavLinkHilSensor;
using dadizuradu::MavLinkMessage;

constexpr uint64_t kStepUs = 3000;
const char* const kEnabling = "Enabling lockstep mode";
const char* const kTimeout = "timeout on HilActuatorControlsMessage, resetting lock step mode";

std::vector<uint64_t> sensorTimes(ScriptedPx4& px4) {
  std::vector<uint64_t> times;
  for (const MavLinkMessage& frame : px4.framesWithId(MavLinkHilSensor::kMessageId)) {
    MavLinkHilSensor sensor;
    sensor.decode(frame);
    times.push_back(sensor.time_usec);
  }
  return times;
}

// Gaps between consecutive sensor messages from index `from` on.
std::vector<uint64_t> gapsFrom(const std::vector<uint64_t>& times, size_t from) {
  std::vector<uint64_t> gaps;
  for (size_t i = std::max<size_t>(from, 1); i < times.size(); ++i) {
    gaps.push_back(times[i] - times[i - 1]);
  }
  return gaps;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

// ---------------------------------------------------------------- the link kinds

struct LinkCase {
  const char* name;
  int cycles;
};

class LockStepOverLink : public ::testing::TestWithParam<LinkCase> {
 protected:
  // A peer on the link kind and the connector's settings towards it.
  void makePeer() {
    const std::string kind = GetParam().name;
    if (kind == "udp") {
      auto transport = std::make_unique<UdpTransport>();
      settings_ = udpSettings(transport->port());
      px4_ = std::make_unique<ScriptedPx4>(std::move(transport));
    } else if (kind == "tcp") {
      const uint16_t port = dadizuradu::testing_util::freePort(SOCK_STREAM);
      settings_ = udpSettings(0);
      settings_.use_tcp = true;
      settings_.tcp_port = port;
      px4_ = std::make_unique<ScriptedPx4>(std::make_unique<TcpTransport>(port));
    } else {
      auto transport = std::make_unique<PtyTransport>();
      settings_ = udpSettings(0);
      settings_.use_serial = true;
      settings_.serial_port = transport->device();
      px4_ = std::make_unique<ScriptedPx4>(std::move(transport));
    }
  }

  MavLinkConnectionSettings settings_;
  std::unique_ptr<ScriptedPx4> px4_;
};

// With lock-step on, the world pauses after every sensor message until PX4 answers, so each
// cycle advances the clock by exactly one step however long the answer takes.
TEST_P(LockStepOverLink, AnEchoingPeerGetsOneSensorMessagePerAnswerWithoutStalling) {
  makePeer();
  px4_->base_mode = kArmed;  // so no heartbeat zeroes the outputs
  Px4Rig rig(settings_);
  rig.startRunner();
  std::vector<std::string> lines;
  ASSERT_TRUE(rig.waitForStatus(kEnabling, &lines));
  const size_t engaged = px4_->countOf(MavLinkHilSensor::kMessageId) + 2;
  const int cycles = GetParam().cycles;
  ASSERT_TRUE(px4_->waitForCount(MavLinkHilSensor::kMessageId, engaged + cycles,
                                 std::chrono::seconds(120)));
  rig.world.getRunner().stop();
  for (const std::string& line : rig.drain()) {
    lines.push_back(line);
  }

  // The world waits for every answer, however late it comes: every gap is exactly one step.
  const std::vector<uint64_t> gaps = gapsFrom(sensorTimes(*px4_), engaged);
  ASSERT_GE(gaps.size(), static_cast<size_t>(cycles));
  EXPECT_EQ(std::count(gaps.begin(), gaps.end(), kStepUs), static_cast<long>(gaps.size()));
  EXPECT_EQ(countOf(lines, kEnabling), 1u);
  EXPECT_EQ(countOf(lines, kTimeout), 0u);
  // The armed answer's 0.5 reaches the rotors as 0.8 * 0.5 + 0.2.
  EXPECT_FLOAT_EQ(rig.api->getActuation(0), 0.6f);
}

INSTANTIATE_TEST_SUITE_P(Links, LockStepOverLink,
                         ::testing::Values(LinkCase{"udp", 10000}, LinkCase{"tcp", 1000},
                                           LinkCase{"pty", 1000}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- peers that do not echo

struct PeerFixture {
  PeerFixture() {
    auto transport = std::make_unique<UdpTransport>();
    settings = udpSettings(transport->port());
    px4 = std::make_unique<ScriptedPx4>(std::move(transport));
  }
  MavLinkConnectionSettings settings;
  std::unique_ptr<ScriptedPx4> px4;
};

// Waits until the last sensor message has gone unanswered: the world then holds for its answer.
void waitUntilUnanswered(ScriptedPx4& px4) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (px4.countOf(MavLinkHilSensor::kMessageId) <= px4.answersSent() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(px4.countOf(MavLinkHilSensor::kMessageId), px4.answersSent());
}

// While the world holds for an answer, neither its clock nor its sensor messages move, however
// long the wall time: a wait that ran out would show as a later clock or another message.
void expectHeld(Px4Rig& rig, ScriptedPx4& px4, std::chrono::milliseconds watched) {
  const TimePointNs held_at = rig.clock->nowNanos();
  const size_t sent = px4.countOf(MavLinkHilSensor::kMessageId);
  std::this_thread::sleep_for(watched);
  EXPECT_EQ(rig.clock->nowNanos(), held_at);
  EXPECT_EQ(px4.countOf(MavLinkHilSensor::kMessageId), sent);
}

// A PX4 that falls silent is waited for, not outrun; once it has said nothing for ten seconds
// it counts as gone: lock-step ends, said once, and the world steps on one step at a time.
TEST(Px4LockStep, APeerThatFallsSilentHoldsTheWorldUntilItIsTakenForGone) {
  PeerFixture peer;
  Px4Rig rig(peer.settings);
  rig.startRunner();
  std::vector<std::string> lines;
  ASSERT_TRUE(rig.waitForStatus(kEnabling, &lines));
  const size_t engaged = peer.px4->countOf(MavLinkHilSensor::kMessageId) + 2;
  ASSERT_TRUE(peer.px4->waitForCount(MavLinkHilSensor::kMessageId, engaged + 50));
  peer.px4->answer = Px4Answer::kSilent;
  waitUntilUnanswered(*peer.px4);
  expectHeld(rig, *peer.px4, std::chrono::milliseconds(1500));
  ASSERT_TRUE(rig.waitForStatus(kTimeout, &lines, std::chrono::seconds(60)));
  const size_t after_reset = peer.px4->countOf(MavLinkHilSensor::kMessageId);
  // Without lock-step the cycles go on unanswered, as fast as the runner steps.
  ASSERT_TRUE(peer.px4->waitForCount(MavLinkHilSensor::kMessageId, after_reset + 300));
  rig.world.getRunner().stop();
  for (const std::string& line : rig.drain()) {
    lines.push_back(line);
  }

  // Every cycle is one step, the silent wait's included. (Unanswered cycles flood the loopback
  // socket, which may drop some, so only the gaps up to the first after the wait are compared.)
  const std::vector<uint64_t> gaps = gapsFrom(sensorTimes(*peer.px4), engaged);
  ASSERT_GT(gaps.size(), after_reset - engaged + 1);
  const size_t compared = after_reset - engaged + 1;
  EXPECT_EQ(std::count(gaps.begin(), gaps.begin() + compared, kStepUs),
            static_cast<long>(compared));
  EXPECT_EQ(countOf(lines, kTimeout), 1u);
  EXPECT_EQ(countOf(lines, kEnabling), 1u);
}

TEST(Px4LockStep, EndingTheAutopilotWaitsLiftsTheHoldAndLeavesLockStepForGood) {
  PeerFixture peer;
  Px4Rig rig(peer.settings);
  rig.startRunner();
  ASSERT_TRUE(rig.waitForStatus(kEnabling));
  // The last sensor message goes unanswered: the world holds for its answer.
  peer.px4->answer = Px4Answer::kSilent;
  waitUntilUnanswered(*peer.px4);
  expectHeld(rig, *peer.px4, std::chrono::milliseconds(200));

  rig.api->endAutopilotWaits();
  // The cycles go on unanswered with no lock-step time-out, and an echoing PX4 no longer
  // brings lock-step back.
  const size_t ended = peer.px4->countOf(MavLinkHilSensor::kMessageId);
  ASSERT_TRUE(peer.px4->waitForCount(MavLinkHilSensor::kMessageId, ended + 100));
  peer.px4->answer = Px4Answer::kEcho;
  ASSERT_TRUE(peer.px4->waitForCount(MavLinkHilSensor::kMessageId, ended + 300));
  rig.world.getRunner().stop();
  const std::vector<std::string> lines = rig.drain();
  EXPECT_EQ(countOf(lines, kTimeout), 0u);
  EXPECT_EQ(countOf(lines, kEnabling), 0u);
}

// A client's pause and resume while an answer is pending leave the world waiting for it: the
// next cycle still comes one step after the unanswered one, once PX4 answers.
TEST(Px4LockStep, AResumeDoesNotReleaseAWorldWaitingForAnAnswer) {
  PeerFixture peer;
  peer.px4->base_mode = kArmed;
  Px4Rig rig(peer.settings);
  rig.startRunner();
  ASSERT_TRUE(rig.waitForStatus(kEnabling));
  peer.px4->answer = Px4Answer::kSilent;
  waitUntilUnanswered(*peer.px4);
  rig.pauseSimulation();
  rig.resumeSimulation();
  expectHeld(rig, *peer.px4, std::chrono::milliseconds(300));

  const size_t unanswered = peer.px4->countOf(MavLinkHilSensor::kMessageId);
  peer.px4->answer = Px4Answer::kEcho;
  MavLinkHilActuatorControls controls;
  controls.mode = 128;
  controls.time_usec = sensorTimes(*peer.px4).back();
  peer.px4->send(controls);
  ASSERT_TRUE(peer.px4->waitForCount(MavLinkHilSensor::kMessageId, unanswered + 20));
  rig.world.getRunner().stop();
  const std::vector<uint64_t> times = sensorTimes(*peer.px4);
  EXPECT_EQ(times[unanswered] - times[unanswered - 1], kStepUs);
  EXPECT_EQ(countOf(rig.drain(), kTimeout), 0u);
}

TEST(Px4LockStep, PeersThatDoNotEchoTheSensorTimeNeverEnableIt) {
  for (Px4Answer answer : {Px4Answer::kSilent, Px4Answer::kShiftedTime}) {
    PeerFixture peer;
    peer.px4->answer = answer;
    Px4Rig rig(peer.settings);
    rig.startRunner();
    ASSERT_TRUE(peer.px4->waitForCount(MavLinkHilSensor::kMessageId, 400));
    rig.world.getRunner().stop();
    const std::vector<std::string> lines = rig.drain();
    EXPECT_EQ(countOf(lines, kEnabling), 0u) << static_cast<int>(answer);
  }
}

// An actuator message lifts only the connector's own pause, never one the simulation asked for.
TEST(Px4LockStep, ASimulationPauseHoldsWhileActuatorMessagesKeepArriving) {
  PeerFixture peer;
  // Armed: an unarmed heartbeat zeroes the outputs, which a busy machine may let land before the
  // outputs are read.
  peer.px4->base_mode = kArmed;
  Px4Rig rig(peer.settings);
  rig.startRunner();
  ASSERT_TRUE(rig.waitForStatus(kEnabling));
  // The last sensor message goes unanswered, so the connector's own pause is armed when the
  // simulation pauses.
  peer.px4->answer = Px4Answer::kSilent;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (peer.px4->countOf(MavLinkHilSensor::kMessageId) <= peer.px4->answersSent() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  rig.pauseSimulation();
  PeriodicRunner& runner = rig.world.getRunner();
  const TimePointNs paused_at = rig.clock->nowNanos();

  for (int i = 1; i <= 30; ++i) {
    MavLinkHilActuatorControls controls;
    controls.mode = 128;
    std::fill(std::begin(controls.controls), std::end(controls.controls), i / 100.0f);
    peer.px4->send(controls);
  }
  const float last = 0.8f * 0.30f + 0.2f;
  while (std::fabs(rig.api->getActuation(3) - last) > 1e-6f &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_FLOAT_EQ(rig.api->getActuation(3), last);
  EXPECT_TRUE(runner.paused);
  EXPECT_EQ(rig.clock->nowNanos(), paused_at);

  // Resumed, the exchange goes on.
  const size_t before = peer.px4->countOf(MavLinkHilSensor::kMessageId);
  peer.px4->answer = Px4Answer::kEcho;
  rig.resumeSimulation();
  EXPECT_TRUE(peer.px4->waitForCount(MavLinkHilSensor::kMessageId, before + 50));
}

// A pause the simulation asks for while a step is under way (the step then arms lock-step's own
// pause) holds when PX4 answers that step.
TEST(Px4LockStep, ASimulationPauseDuringAStepHoldsThroughTheAnswer) {
  PeerFixture peer;
  peer.px4->base_mode = kArmed;  // armed, as above
  Px4Rig rig(peer.settings);
  rig.startRunner();
  ASSERT_TRUE(rig.waitForStatus(kEnabling));
  PeriodicRunner& runner = rig.world.getRunner();
  runner.stop();
  peer.px4->control_value = 0.25f;
  runner.paused = true;  // the simulation's pause, come in the middle of the steps below
  // Steps until one sends (a step returns early while the last cycle's answer is on its way),
  // well within the simulated second that ends lock-step. The runner's last message, answered
  // before the value changed, may reach PX4 only now: a message counts when one of these steps
  // stamped it.
  const uint64_t stopped_at_us = rig.clock->nowNanos() / 1000;
  const auto stamped_by_these_steps = [stopped_at_us](const MavLinkMessage& frame) {
    MavLinkHilSensor sensor;
    sensor.decode(frame);
    return sensor.time_usec > stopped_at_us;
  };
  bool sent = false;
  for (int i = 0; i < 300 && !sent; ++i) {
    rig.step();
    sent = peer.px4
               ->waitFor(MavLinkHilSensor::kMessageId, stamped_by_these_steps,
                         std::chrono::milliseconds(5))
               .has_value();
  }
  ASSERT_TRUE(sent);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rig.api->getActuation(0) != 0.4f && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(rig.api->getActuation(0), 0.4f);
  EXPECT_TRUE(runner.paused);
  EXPECT_EQ(runner.pause_start, 0u);
}

}  // namespace
}  // namespace qalt::testing
