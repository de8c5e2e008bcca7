// A goal mode's change rebuilds the axis's controller on whichever thread steps the vehicle: it
// must allocate nothing (a block of its own in that thread's heap sat among other vehicles'), and
// the rebuilt controller must start as fresh as a new cascade's. Counts heap allocations with a
// replaced global operator new, so it lives in a test program of its own.

#include <vector>

#include <gtest/gtest.h>

#include "corelib/firmware/axis_cascade_controller.h"
#include "corelib/firmware/tests/firmware_test_support.h"
#include "corelib/physics/tests/allocation_counter.h"

namespace simple_flight {
namespace {

using testing_support::FakeBoard;
using testing_support::FakeState;
using testing_support::FixedGoals;
using testing_support::RecordingSink;
using M = AxisGoalMode;

// Every controller kind on each axis that takes it, each set changing every axis's mode from the
// one before (the last to the first too).
const std::vector<AxisModeSet>& modeSequence() {
  static const std::vector<AxisModeSet> sequence = {
      AxisModeSet::hoverModes(),
      AxisModeSet(M::AngleLevel, M::AngleLevel, M::AngleLevel, M::Direct),
      AxisModeSet(M::AngleRate, M::AngleRate, M::AngleRate, M::WorldVelocity),
      AxisModeSet(M::WorldVelocity, M::WorldVelocity, M::Direct, M::WorldPosition),
      AxisModeSet(M::Direct, M::FixedOutput, M::FixedOutput, M::Direct),
  };
  return sequence;
}

class AxisModeChangeTest : public ::testing::Test {
 protected:
  AxisModeChangeTest() {
    board_.now_ms = 1000;
    goals_.goal = AxisQuad<float>(0.4f, -0.3f, 0.2f, -1.0f);
    state_.angles = AxisTriple<float>(0.05f, -0.02f, 0.1f);
    state_.angular_velocity = AxisTriple<float>(0.01f, 0.02f, -0.03f);
    state_.linear_velocity = AxisTriple<float>(0.3f, -0.2f, 0.1f);
    state_.position = AxisTriple<float>(1, 2, -3);
  }

  // `steps` updates of `cascade`, 3 ms apart, under `modes`.
  void fly(AxisCascadeController& cascade, const AxisModeSet& modes, int steps) {
    goals_.modes = modes;
    for (int i = 0; i < steps; ++i) {
      board_.now_ms += 3;
      cascade.update();
    }
  }

  FlightCoreParams params_;
  FakeBoard board_;
  FakeState state_;
  RecordingSink sink_;
  FixedGoals goals_;
};

TEST_F(AxisModeChangeTest, ModeAndGainChangesAllocateNothing) {
  AxisCascadeController cascade(&params_, &board_, &sink_);
  cascade.setup(&goals_, &state_);
  cascade.reset();
  const std::vector<AxisModeSet>& sequence = modeSequence();
  const long during = qalt::testing::allocationsDuring([&] {
    for (int round = 0; round < 3; ++round) {
      for (const AxisModeSet& modes : sequence) {
        fly(cascade, modes, 5);
      }
      params_.gains_changed = true;
      fly(cascade, AxisModeSet::hoverModes(), 2);
    }
  });
  EXPECT_EQ(during, 0);
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(AxisModeChangeTest, ARebuiltAxisStartsAsANewCascadeDoes) {
  AxisCascadeController flown(&params_, &board_, &sink_);
  flown.setup(&goals_, &state_);
  flown.reset();
  for (size_t k = 0; k < modeSequence().size(); ++k) {
    const AxisModeSet& modes = modeSequence()[k];
    // Long enough in each mode for the integrators to hold something a rebuild must drop.
    fly(flown, modes, 40);
    // A cascade that never knew another mode, started at the same time.
    AxisCascadeController fresh(&params_, &board_, &sink_);
    fresh.setup(&goals_, &state_);
    fresh.reset();
    const AxisModeSet next = modeSequence()[(k + 1) % modeSequence().size()];
    goals_.modes = next;
    for (int i = 0; i < 20; ++i) {
      board_.now_ms += 3;
      flown.update();
      fresh.update();
      ASSERT_EQ(flown.getOutput(), fresh.getOutput()) << "mode set " << (k + 1) << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace simple_flight
