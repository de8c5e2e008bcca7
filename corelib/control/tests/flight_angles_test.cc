/*
 * Checks wrapAngle, which brings an angle to within half a period either side of zero, and
 * yawRadians and yawDegrees, which read the heading back out of a quaternion. The yaw test builds
 * its orientations with toQuaternion, so the two directions of the conversion are held against
 * each other.
 */
#include "corelib/control/flight_angles.h"

#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"

namespace qalt {
namespace {

struct WrapCase {
  float angle;
  float wrapped;
};

class WrapAngle : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapAngle, BringsAngleIntoHalfPeriods) {
  EXPECT_FLOAT_EQ(wrapAngle(GetParam().angle, 360), GetParam().wrapped);
}

// The remainder keeps the sign of the angle; exactly half a period stays where it is.
INSTANTIATE_TEST_SUITE_P(Angles, WrapAngle,
                         ::testing::Values(WrapCase{0, 0}, WrapCase{90, 90}, WrapCase{180, 180},
                                           WrapCase{-180, -180}, WrapCase{190, -170},
                                           WrapCase{260, -100}, WrapCase{-190, 170},
                                           WrapCase{359, -1}, WrapCase{360, 0}, WrapCase{540, 180},
                                           WrapCase{-540, -180}, WrapCase{725, 5},
                                           WrapCase{-725, -5}));

TEST(WrapAngle, WorksForOtherPeriods) {
  // 3.5 over 2 leaves 1.5, past the half period of 1, so 2 comes off; -1.5 gains 2 likewise.
  EXPECT_FLOAT_EQ(wrapAngle(3.5f, 2), -0.5f);
  EXPECT_FLOAT_EQ(wrapAngle(-1.5f, 2), 0.5f);
}

TEST(YawOfOrientation, ReadsTheHeadingOfTiltedOrientations) {
  struct Case {
    float pitch, roll, yaw;
  };
  for (const Case& c :
       {Case{0, 0, 0.5f}, Case{0.2f, -0.3f, 2.5f}, Case{-0.4f, 0.1f, -1.2f}, Case{0, 0, -3.0f}}) {
    const Quatf q = toQuaternion(c.pitch, c.roll, c.yaw);
    // Pitch and roll must not leak into the heading.
    EXPECT_NEAR(yawRadians(q), c.yaw, 1e-5);
    EXPECT_NEAR(yawDegrees(q), c.yaw * 180 / kPiFloat, 1e-3);
  }
}

}  // namespace
}  // namespace qalt
