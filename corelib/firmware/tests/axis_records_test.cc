/*
 * Pins down the small value types and defaults that the flight controllers share: indexing,
 * printing and world-frame conversion of per-axis values, the named mode sets, vehicle state names
 * and default parameters. The index order is roll, pitch, yaw, throttle throughout, and several
 * expected strings and numbers are compared exactly, so a change of format or default shows up
 * here first.
 */
#include "corelib/firmware/axis_records.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/vehicle_state_type.h"

namespace simple_flight {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(AxisQuad, FourthElementIsIndexThreeAndIndexFourThrows) {
  AxisQuad<float> quad(1, 2, 3, 4);
  EXPECT_EQ(quad[3], 4.0f);
  quad[3] = 5;
  EXPECT_EQ(quad[3], 5.0f);
  // The limit in the message must be the quad's own 3, not the 2 that a three-element record would
  // report.
  EXPECT_THAT(
      [&] {
        (void)quad[4];
      },
      ThrowsMessage<std::out_of_range>(EndsWith("index must be <= 3 but it was 4")));
  const AxisQuad<float>& as_const = quad;
  EXPECT_THROW((void)as_const[7], std::out_of_range);
}

TEST(AxisQuad, PrintsEachValueWithSixDecimalsInIndexOrder) {
  EXPECT_EQ(AxisQuad<float>(1, 2, 3, 4).toString(), "1.000000, 2.000000, 3.000000, 4.000000");
  EXPECT_EQ(AxisTriple<float>(0.5f, -1, 2).toString(), "0.500000, -1.000000, 2.000000");
  // Integer elements print with six decimals as well, so 3 becomes 3.000000.
  EXPECT_EQ(AxisQuad<uint16_t>(0, 3, 1, 2).toString(), "0.000000, 3.000000, 1.000000, 2.000000");
}

// Roll moves the vehicle along world y and pitch along world x, hence the swap: (1, 2, 3) becomes
// (2, 1, 0, 3). On the way back the yaw element, here 9, is dropped.
TEST(AxisQuad, WorldVectorSwapsXAndYAndLeavesYawZero) {
  const AxisQuad<float> axis = worldToAxisQuad(AxisTriple<float>(1, 2, 3));
  EXPECT_EQ(axis, AxisQuad<float>(2, 1, 0, 3));
  const AxisTriple<float> world = axisQuadToWorld(AxisQuad<float>(2, 1, 9, 3));
  EXPECT_EQ(world[0], 1.0f);
  EXPECT_EQ(world[1], 2.0f);
  EXPECT_EQ(world[2], 3.0f);
}

TEST(AxisModeSet, SharedConstantsHoldTheirModes) {
  using M = AxisGoalMode;
  EXPECT_EQ(AxisModeSet::levelModes(),
            AxisModeSet(M::AngleLevel, M::AngleLevel, M::AngleRate, M::Direct));
  EXPECT_EQ(AxisModeSet::ratesOnlyModes(),
            AxisModeSet(M::AngleRate, M::AngleRate, M::AngleRate, M::Direct));
  EXPECT_TRUE(AxisModeSet::unsetModes().isAll(M::Unset));
  EXPECT_EQ(AxisModeSet::hoverModes(),
            AxisModeSet(M::WorldPosition, M::WorldPosition, M::AngleRate, M::WorldPosition));
  // Equal addresses show that callers share one object and no copy is made per call.
  EXPECT_EQ(&AxisModeSet::hoverModes(), &AxisModeSet::hoverModes());
}

TEST(VehicleStateType, SettingsNamesParseAndOtherTextIsRefused) {
  const struct {
    const char* text;
    VehicleStateType state;
  } cases[] = {
      {"Unknown", VehicleStateType::Unknown},
      {"Inactive", VehicleStateType::Inactive},
      {"BeingArmed", VehicleStateType::BeingArmed},
      {"Armed", VehicleStateType::Armed},
      {"Active", VehicleStateType::Active},
      {"BeingDisarmed", VehicleStateType::BeingDisarmed},
      {"Disarmed", VehicleStateType::Disarmed},
  };
  // Each name has to survive the round trip, so parsing and printing must be changed together.
  // Matching is case-sensitive, which is why lowercase "armed" is refused below, with the rejected
  // text in the message.
  for (const auto& c : cases) {
    EXPECT_EQ(vehicleStateTypeFromString(c.text), c.state) << c.text;
    EXPECT_STREQ(toString(c.state), c.text);
  }
  EXPECT_THAT(
      [] {
        vehicleStateTypeFromString("armed");
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("The value cannot be converted to VehicleStateType enum: armed")));
}

TEST(VehicleStateType, DefaultsTheArmingStateMachineCannotStartFromAreRefused) {
  EXPECT_THAT(
      [] {
        checkDefaultVehicleState(VehicleStateType::Active);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("default_vehicle_state cannot be Active")));
  EXPECT_THAT(
      [] {
        checkDefaultVehicleState(VehicleStateType::Unknown);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("cannot be Unknown")));
  EXPECT_NO_THROW(checkDefaultVehicleState(VehicleStateType::Armed));
  EXPECT_NO_THROW(checkDefaultVehicleState(VehicleStateType::Inactive));
}

// EXPECT_EQ demands the very same float as the literal, while EXPECT_FLOAT_EQ allows a few units
// of rounding. The 0.3 floor and the 0.5711987 angle limit are also written into the cascade
// tests' expected outputs.
TEST(FlightCoreParams, DefaultsDerivedFromIdleThrottleInSinglePrecision) {
  const FlightCoreParams params;
  EXPECT_EQ(params.mixer_throttle_floor, 0.05f);
  EXPECT_FLOAT_EQ(params.rc_min_throttle, 0.06666667f);
  EXPECT_EQ(params.velocity_min_throttle, 0.3f);
  EXPECT_FLOAT_EQ(params.angle_limit[0], 0.5711987f);
  // Read in axis order: roll on channel 0, pitch on 3, yaw on 1, throttle on 2.
  EXPECT_EQ(params.rc_axis_channels, AxisQuad<uint16_t>(0, 3, 1, 2));
  EXPECT_EQ(params.default_vehicle_state, VehicleStateType::Inactive);
}

}  // namespace
}  // namespace simple_flight
