/*
 * Checks the engine's rotators, quaternions, transforms, boxes and colours against values worked
 * out by other means. The parameterised tests run one table of angles twice: once against a
 * quaternion computed here in double from half-angle formulas, and once from rotator to quaternion
 * and back. The remaining tests stand alone and share no state. Most comparisons allow a small
 * tolerance, but the test of composed turns compares raw bytes, so there even the order of float
 * rounding matters.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/core/box.h"
#include "engine/core/color.h"
#include "engine/core/quat.h"
#include "engine/core/rotator.h"
#include "engine/core/transform.h"

namespace engine {
namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The aerospace (NED, z-y-x) quaternion of roll, pitch and yaw, from its closed form.
struct Aero {
  double w, x, y, z;
};
Aero AerospaceQuaternion(double roll_deg, double pitch_deg, double yaw_deg) {
  // A quaternion holds the sine and cosine of half the angle. A roll of 90 alone gives cr = sr =
  // 0.7071 with the other cosines 1 and sines 0, so w = x = 0.7071 and y = z = 0.
  const double cr = std::cos(roll_deg * kDeg / 2), sr = std::sin(roll_deg * kDeg / 2);
  const double cp = std::cos(pitch_deg * kDeg / 2), sp = std::sin(pitch_deg * kDeg / 2);
  const double cy = std::cos(yaw_deg * kDeg / 2), sy = std::sin(yaw_deg * kDeg / 2);
  return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
          cr * cp * sy - sr * sp * cy};
}

struct Angles {
  float roll, pitch, yaw;
};

class RotatorToNed : public ::testing::TestWithParam<Angles> {};

TEST_P(RotatorToNed, MappedQuaternionEqualsAerospaceQuaternion) {
  const Angles a = GetParam();
  // The constructor takes pitch, yaw, roll, while Angles lists roll, pitch, yaw; swapping them
  // would still compile.
  const FQuat q = FRotator(a.pitch, a.yaw, a.roll).Quaternion();
  // Engine to NED: (x, y, z, w) -> (-x, -y, z, w).
  const Aero expected = AerospaceQuaternion(a.roll, a.pitch, a.yaw);
  // Same rotation up to sign.
  const double sign =
      (q.W * expected.w + -q.X * expected.x + -q.Y * expected.y + q.Z * expected.z) < 0 ? -1 : 1;
  EXPECT_NEAR(sign * q.W, expected.w, 1e-5);
  EXPECT_NEAR(sign * -q.X, expected.x, 1e-5);
  EXPECT_NEAR(sign * -q.Y, expected.y, 1e-5);
  EXPECT_NEAR(sign * q.Z, expected.z, 1e-5);
}

TEST_P(RotatorToNed, QuaternionGivesTheRotatorBack) {
  const Angles a = GetParam();
  // Skips the rows at 89.99 and 90 here only; the comparison with the aerospace quaternion still
  // covers them.
  if (std::fabs(a.pitch) >= 89.9f)
    GTEST_SKIP() << "roll and yaw are not separable at +-90 pitch";
  const FRotator r(a.pitch, a.yaw, a.roll);
  EXPECT_TRUE(r.Quaternion().Rotator().Equals(r, 2e-3f)) << r.Quaternion().Rotator().ToString();
}

INSTANTIATE_TEST_SUITE_P(AngleTable, RotatorToNed,
                         ::testing::Values(Angles{0, 0, 0}, Angles{30, 0, 0}, Angles{0, 30, 0},
                                           Angles{0, 0, 30}, Angles{-45, 20, 170},
                                           Angles{10, -80, -120}, Angles{179, 5, 90},
                                           Angles{-90, 45, -45}, Angles{15, 89.99f, 60},
                                           Angles{60, -30, -179}, Angles{0, 90, 0},
                                           Angles{123, -12, 33}));

TEST(FRotator, AnglesTurnTheEngineAxesAsDocumented) {
  // Yaw turns forward towards the right, pitch turns forward up, roll lowers the right side.
  EXPECT_TRUE(FRotator(0, 90, 0).RotateVector({1, 0, 0}).Equals({0, 1, 0}));
  EXPECT_TRUE(FRotator(90, 0, 0).RotateVector({1, 0, 0}).Equals({0, 0, 1}));
  EXPECT_TRUE(FRotator(0, 0, 90).RotateVector({0, 1, 0}).Equals({0, 0, -1}));
  EXPECT_FLOAT_EQ(FRotator::NormalizeAxis(270), -90);
  EXPECT_FLOAT_EQ(FRotator::NormalizeAxis(-180), 180);
}

TEST(FRotator, ATurnAboutTheVerticalGivesTheBitsOfTheThreeTurnsComposed) {
  // The turns of each angle about its axis, composed yaw, pitch, roll: what every rotator's
  // quaternion is, whichever of its angles are zero.
  const auto composed = [](const FRotator& r) {
    const auto turn = [](const FVector& axis, float degrees) {
      // The product is taken in double and rounded to float once; rounding sooner could change the
      // last bit.
      return FQuat::FromAxisAngle(axis, static_cast<float>(degrees * kDeg));
    };
    // The rightmost turn acts first, so roll, then pitch, then yaw. Pitch and roll turn about -y
    // and -x, which is why pitch 90 lifts forward to +z.
    return turn({0, 0, 1}, r.Yaw) * turn({0, -1, 0}, r.Pitch) * turn({-1, 0, 0}, r.Roll);
  };
  const float nan = std::nanf("");
  const FRotator cases[] = {
      {0, 0, 0},       {0, -0.0f, 0},   {0, 1e-30f, 0}, {0, 37.25f, 0}, {0, -179.9f, 0},
      {0, 4.2e6f, 0},  {0, nan, 0},     {-0.0f, 30, 0}, {0, 30, -0.0f}, {-0.0f, 30, -0.0f},
      {1e-30f, 30, 0}, {0, 30, 1e-30f}, {12, 30, -7},   {nan, 30, 0},
  };
  for (const FRotator& r : cases) {
    SCOPED_TRACE(testing::Message() << r.Pitch << " " << r.Yaw << " " << r.Roll);
    const FQuat expected = composed(r);
    const FQuat got = r.Quaternion();
    // Bytes are compared because == would take -0 for 0 and would find NaN unequal to itself.
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof(FQuat)), 0)
        << got.X << " " << got.Y << " " << got.Z << " " << got.W;
  }
}

TEST(FTransform, ComposeThenRelativeGivesTheChildBack) {
  // The scale is equal on all axes: unequal scales under a turned child can shear, which rotation,
  // translation and scale cannot hold.
  const FTransform parent(FRotator(10, 40, -20), FVector(100, -50, 30), FVector(2, 2, 2));
  const FTransform child(FRotator(-5, 90, 0), FVector(10, 20, 30));
  const FTransform world = parent.Compose(child);
  EXPECT_TRUE(world.GetRelativeTransform(parent).Equals(child, 1e-3f));
  const FVector p(1, 2, 3);
  EXPECT_TRUE(parent.InverseTransformPosition(parent.TransformPosition(p)).Equals(p, 1e-3f));
  EXPECT_TRUE(world.TransformPosition(p).Equals(
      parent.TransformPosition(child.TransformPosition(p)), 1e-3f));
}

TEST(FBox, TransformedBoxHoldsTheTurnedCorners) {
  const FBox unit({-50, -50, -50}, {50, 50, 50});
  const FBox turned = unit.TransformBy(FTransform(FRotator(0, 45, 0), FVector(0, 0, 100)));
  // The corner (50, -50) turned by 45 degrees lands at x = 50 * sqrt(2) = 70.71.
  EXPECT_NEAR(turned.Max.X, 70.71f, 1e-2f);
  EXPECT_NEAR(turned.Min.Z, 50.0f, 1e-4f);
  FBox empty;
  EXPECT_FALSE(empty.TransformBy(FTransform()).IsValid);
}

TEST(FLinearColor, SrgbConversionMatchesTheTransferCurve) {
  EXPECT_EQ(FLinearColor(1, 0, 0, 1).ToFColor(true), FColor(255, 0, 0, 255));
  // Linear 0.5 becomes 1.055 * 0.5^(1/2.4) - 0.055 = 0.735, or 188 of 255. Alpha skips the curve:
  // 0.4 * 255 = 102.
  EXPECT_EQ(FLinearColor(0.5f, 0.5f, 0.5f, 0.4f).ToFColor(true), FColor(188, 188, 188, 102));
  // Without the curve 0.5 * 255 = 127.5 rounds up to 128, and values outside 0 to 1 are clamped.
  EXPECT_EQ(FLinearColor(0.5f, 2.0f, -1.0f, 1).ToFColor(false), FColor(128, 255, 0, 255));
}

}  // namespace
}  // namespace engine
