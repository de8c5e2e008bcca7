/*
 * Checks how the mixer turns roll, pitch, yaw and throttle into motor outputs: the bare throttle
 * when it is low, otherwise a signed sum per motor that is shifted, scaled and clamped into the
 * configured range. Results come back in the vector the test passes in.
 */
#include "corelib/firmware/motor_mixer.h"

#include <vector>

#include <gtest/gtest.h>

namespace simple_flight {
namespace {

// Roll 0.3 at throttle 0.1 gives raw {-0.2, 0.4, 0.4, -0.2}, so 0.2 is added to all; pitch 0.3 at
// throttle 0.9 gives {1.2, 0.6, 1.2, 0.6}, so all are divided by 1.2.
TEST(MotorMixer, MixesShiftsScalesAndClamps) {
  const struct {
    const char* name;
    AxisQuad<float> controls;  // roll, pitch, yaw, throttle
    std::vector<float> motors;
  } cases[] = {
      {"below the floor every motor gets the throttle",
       {0.5f, 0, 0, 0.04f},
       {0.04f, 0.04f, 0.04f, 0.04f}},
      {"at the floor the mixer runs", {0, 0, 0, 0.05f}, {0.05f, 0.05f, 0.05f, 0.05f}},
      {"roll", {0.1f, 0, 0, 0.5f}, {0.4f, 0.6f, 0.6f, 0.4f}},
      {"pitch", {0, 0.1f, 0, 0.5f}, {0.6f, 0.4f, 0.6f, 0.4f}},
      {"yaw", {0, 0, 0.1f, 0.5f}, {0.6f, 0.6f, 0.4f, 0.4f}},
      {"negative motors shift up to the floor", {0.3f, 0, 0, 0.1f}, {0, 0.6f, 0.6f, 0}},
      {"the largest scales down to the ceiling", {0, 0.3f, 0, 0.9f}, {1.0f, 0.5f, 1.0f, 0.5f}},
  };
  FlightCoreParams params;
  MotorMixer mixer(&params);
  for (const auto& c : cases) {
    // No case expects -7, so a motor left unwritten would fail.
    std::vector<float> motors(4, -7.0f);
    mixer.getMotorOutput(c.controls, motors);
    ASSERT_EQ(motors.size(), 4u) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(motors[i], c.motors[i], 1e-6) << c.name << ", motor " << i;
    }
  }
}

TEST(MotorMixer, ShiftedAndScaledOutputsStayWithinTheConfiguredRange) {
  FlightCoreParams params;
  params.min_motor_output = 0.1f;
  params.max_motor_output = 0.8f;
  MotorMixer mixer(&params);
  std::vector<float> motors(4);
  // Raw {-0.4, 1.4, 1.4, -0.4} is shifted by 0.5 to {0.1, 1.9, 1.9, 0.1}, scaled by 0.8/1.9 and
  // clamped from below back to 0.1.
  mixer.getMotorOutput(AxisQuad<float>(0.9f, 0, 0, 0.5f), motors);
  EXPECT_NEAR(motors[0], 0.1f, 1e-6);
  EXPECT_NEAR(motors[1], 0.8f, 1e-6);
  EXPECT_NEAR(motors[2], 0.8f, 1e-6);
  EXPECT_NEAR(motors[3], 0.1f, 1e-6);
}

TEST(MotorMixer, LowThrottleFillsEveryConfiguredMotor) {
  FlightCoreParams params;
  params.motor_count = 6;
  MotorMixer mixer(&params);
  // Starts with four elements though six are expected: the mixer must resize it to motor_count.
  std::vector<float> motors(4);
  mixer.getMotorOutput(AxisQuad<float>(0, 0, 0, 0.01f), motors);
  EXPECT_EQ(motors, std::vector<float>(6, 0.01f));
}

}  // namespace
}  // namespace simple_flight
