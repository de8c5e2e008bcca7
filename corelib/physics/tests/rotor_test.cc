/*
 * Checks the rotor model against closed-form values: the derived limits of the spec, the
 * first-order lag of the control signal, and the thrust and torque that follow from it. The tests
 * reset a rotor, set its signal, and then step the shared clock before each update(), because the
 * lag advances with clock time. The reported output describes the rotor at sea-level density,
 * while the force and torque on the body are scaled by the density ratio of the environment.
 */
#include "corelib/physics/rotor.h"

#include <cmath>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/report_writer.h"
#include "corelib/physics/rotor_spec.h"
#include "corelib/physics/tests/multirotor_test_support.h"

namespace qalt {
namespace {

// In seconds. One step is 0.6 of kTau, so the lag shows over several updates: the filtered signal
// goes 0, 0.451, 0.699 and so on.
constexpr double kStep = 0.003;
constexpr double kTau = 0.005;  // the default control lag

// The limits on thrust, torque and speed are results of computeRotorSpec(), so a spec has to pass
// through it before these tests use it.
RotorSpec derivedDefaults() {
  RotorSpec spec;
  computeRotorSpec(spec);
  return spec;
}

class RotorTest : public ::testing::Test {
 protected:
  RotorTest() : clock_(std::make_shared<SteppableClock>(kStep)) { getGlobalClock(clock_); }

  std::shared_ptr<SteppableClock> clock_;
  // Rotors are given a pointer to this model. As a fixture member it outlives the rotors local to
  // each test.
  EnvironmentModel sea_level_{testing::homeAt(GeoPoint(47.641468, -122.140165, 0))};
};

TEST(RotorSpec, DefaultsDeriveTheirMaximumThrustAndTorque) {
  const RotorSpec spec = derivedDefaults();
  EXPECT_NEAR(spec.max_thrust, 4.179446f, 1e-5f);
  EXPECT_NEAR(spec.max_torque, 0.055562f, 1e-6f);
  // Turns revolutions per minute into radians per second: 6396.667 / 60 * 2 pi is about 669.86.
  EXPECT_NEAR(spec.max_speed, 6396.667f / 60 * 2 * M_PI, 1e-2);
  // The square is near 448,700, so a tolerance of 5 is about one part in 90,000.
  EXPECT_NEAR(spec.max_speed_square, spec.max_speed * spec.max_speed, 5);
}

// The rotor acts on its previous update's output, so its output after update k reflects the
// lag's k - 1 steps since the control changed.
TEST_F(RotorTest, OutputFollowsTheFirstOrderLagOneUpdateBehind) {
  const RotorSpec spec = derivedDefaults();
  Rotor rotor(Vec3f(0.1f, 0.1f, 0), Vec3f(0, 0, -1), 1, spec, &sea_level_, 0);
  rotor.reset();
  // Set after reset(), which puts the input signal back to 0.
  rotor.setControlSignal(1);
  double reached_99_at = -1;
  for (int k = 1; k <= 20; ++k) {
    clock_->step();
    rotor.update();
    // Update 1 still gives 0, because the exponent counts k - 1 steps. Update 2 gives 1 -
    // exp(-0.6) = 0.451.
    const double expected = 1 - std::exp(-(k - 1) * kStep / kTau);
    const RotorPhysicsOutput out = rotor.getOutput();
    EXPECT_NEAR(out.control_signal_filtered, expected, 1e-6) << "update " << k;
    EXPECT_FLOAT_EQ(out.control_signal_input, 1);
    EXPECT_NEAR(out.thrust, expected * spec.max_thrust, 1e-5);
    // Thrust grows with the square of the speed, so the speed follows the square root of the
    // filtered signal.
    EXPECT_NEAR(out.speed, std::sqrt(expected * spec.max_speed_square), 1e-2);
    // Only the first crossing is recorded. Update 8 is at 0.985 of the maximum and update 9 at
    // 0.992, which gives 8 * 3 ms = 24 ms.
    if (reached_99_at < 0 && out.thrust >= 0.99f * spec.max_thrust) {
      reached_99_at = (k - 1) * kStep;
    }
    // The force of this update is the thrust of the previous one, along the normal.
    EXPECT_NEAR(rotor.getForceTorque().force.z(),
                -(1 - std::exp(-std::max(k - 2, 0) * kStep / kTau)) * spec.max_thrust, 1e-5);
  }
  // 0.99 of the maximum after tau ln 100 = 23 ms of lag, the first 3 ms step past it.
  EXPECT_NEAR(reached_99_at, 0.024, 1e-9);
}

TEST_F(RotorTest, ThrustAndTorqueScaleWithTheAirDensity) {
  EnvironmentModel high(testing::homeAt(GeoPoint(47.641468, -122.140165, 1000)));
  const RotorSpec spec = derivedDefaults();
  Rotor low_rotor(Vec3f::Zero(), Vec3f(0, 0, -1), 1, spec, &sea_level_, 0);
  Rotor high_rotor(Vec3f::Zero(), Vec3f(0, 0, -1), 1, spec, &high, 0);
  // Both rotors get the same signal and the same clock steps, so air density is the only
  // difference between them.
  for (Rotor* rotor : {&low_rotor, &high_rotor}) {
    rotor->reset();
    rotor->setControlSignal(0.5f);
  }
  for (int k = 0; k < 30; ++k) {
    clock_->step();
    low_rotor.update();
    high_rotor.update();
  }
  EXPECT_NEAR(low_rotor.getAirDensityRatio(), 1, 1e-5);
  EXPECT_NEAR(high_rotor.getAirDensityRatio(), 0.907, 1e-3);
  const float ratio = high_rotor.getAirDensityRatio();
  EXPECT_NEAR(high_rotor.getForceTorque().force.z(), low_rotor.getForceTorque().force.z() * ratio,
              1e-6);
  EXPECT_NEAR(high_rotor.getForceTorque().torque.z(), low_rotor.getForceTorque().torque.z() * ratio,
              1e-7);
  // The reported thrust is the sea-level one.
  EXPECT_FLOAT_EQ(high_rotor.getOutput().thrust, low_rotor.getOutput().thrust);
}

TEST_F(RotorTest, TurningDirectionSignsTheReactionTorque) {
  const RotorSpec spec = derivedDefaults();
  Rotor rotor(Vec3f::Zero(), Vec3f(0, 0, -1), -1, spec, &sea_level_, 3);
  rotor.reset();
  rotor.setControlSignal(1);
  // 39 lag steps are 23.4 time constants, which leaves far less than the 1e-6 tolerance between
  // the torque and its maximum.
  for (int k = 0; k < 40; ++k) {
    clock_->step();
    rotor.update();
  }
  const RotorPhysicsOutput out = rotor.getOutput();
  EXPECT_EQ(out.turning_direction, -1);
  EXPECT_NEAR(out.torque_scaler, -spec.max_torque, 1e-6);
  // Along -normal: the normal points up (-z), so the torque points down (+z).
  EXPECT_NEAR(rotor.getForceTorque().torque.z(), spec.max_torque, 1e-6);
  EXPECT_FLOAT_EQ(rotor.getForceTorque().torque.x(), 0);
}

TEST_F(RotorTest, ResetZeroesTheOutputAndForce) {
  Rotor rotor(Vec3f::Zero(), Vec3f(0, 0, -1), 1, derivedDefaults(), &sea_level_, 0);
  rotor.reset();
  rotor.setControlSignal(1);
  for (int k = 0; k < 5; ++k) {
    clock_->step();
    rotor.update();
  }
  rotor.reset();
  const RotorPhysicsOutput out = rotor.getOutput();
  EXPECT_EQ(out.thrust, 0);
  EXPECT_EQ(out.control_signal_input, 0);
  EXPECT_EQ(out.control_signal_filtered, 0);
  EXPECT_EQ(rotor.getForceTorque().force, Vec3f::Zero());
}

TEST_F(RotorTest, ReportsItsOutputLines) {
  Rotor rotor(Vec3f::Zero(), Vec3f(0, 0, -1), -1, derivedDefaults(), &sea_level_, 0);
  rotor.reset();
  ReportWriter writer;
  writer.setFormat(1, false);
  rotor.writeReport(writer);
  // Zero torque times the direction -1 is a negative zero in floating point, so the torque line
  // reads "-0.0".
  EXPECT_EQ(writer.getOutput(),
            "Dir: -1\nCtrl-in: 0.0\nCtrl-fl: 0.0\nspeed: 0.0\nthrust: 0.0\ntorque: -0.0\n");
}

TEST_F(RotorTest, RejectsAMissingEnvironment) {
  EXPECT_THROW(Rotor(Vec3f::Zero(), Vec3f(0, 0, -1), 1, derivedDefaults(), nullptr, 0),
               std::invalid_argument);
}

}  // namespace
}  // namespace qalt
