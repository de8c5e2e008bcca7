#include "corelib/foundation/rotations.h"

#include <cmath>

#include <gtest/gtest.h>

namespace qalt {
namespace {

constexpr float kPi = 3.14159265358979f;

TEST(Rotations, DegreesToRadians) {
  EXPECT_DOUBLE_EQ(degreesToRadians(180), 3.141592653589793);
  EXPECT_DOUBLE_EQ(degreesToRadians(-90), -3.141592653589793 / 2);
}

TEST(Rotations, IdentityHasZeroAngles) {
  float pitch = 1, roll = 1, yaw = 1;
  toEulerAngles(Quatf::Identity(), pitch, roll, yaw);
  EXPECT_EQ(pitch, 0);
  EXPECT_EQ(roll, 0);
  EXPECT_EQ(yaw, 0);
}

TEST(Rotations, EulerQuaternionRoundTrip) {
  const float angles[] = {-1.5f, -0.7f, -0.1f, 0, 0.3f, 1.2f, 1.5f};
  for (float pitch : angles) {
    for (float roll : {-3.0f, -1.0f, 0.0f, 0.5f, 2.5f}) {
      for (float yaw : {-3.1f, -0.4f, 0.0f, 1.0f, 3.1f}) {
        float p = 0, r = 0, y = 0;
        const Quatf q = toQuaternion(pitch, roll, yaw);
        EXPECT_NEAR(q.norm(), 1, 1e-6);
        toEulerAngles(q, p, r, y);
        EXPECT_NEAR(p, pitch, 2e-4) << pitch << " " << roll << " " << yaw;
        EXPECT_NEAR(r, roll, 2e-4) << pitch << " " << roll << " " << yaw;
        EXPECT_NEAR(y, yaw, 2e-4) << pitch << " " << roll << " " << yaw;
      }
    }
  }
}

TEST(Rotations, MatchesTheAxisRotationsItNames) {
  // yaw about z (down), pitch about y (right), roll about x (forward), applied z-y-x.
  const Quatf expected = Eigen::AngleAxisf(0.4f, Vec3f::UnitZ()) *
                         Eigen::AngleAxisf(0.2f, Vec3f::UnitY()) *
                         Eigen::AngleAxisf(-0.3f, Vec3f::UnitX());
  EXPECT_TRUE(toQuaternion(0.2f, -0.3f, 0.4f).isApprox(expected, 1e-6f));
}

TEST(Rotations, GimbalLockGivesExactlyHalfPiNotNaN) {
  // Straight up and down; at pitch +-pi/2 only roll - yaw (or roll + yaw) is defined. Near the
  // lock asin magnifies the quaternion's single-precision rounding to a few tenths of a mrad.
  for (float sign : {1.0f, -1.0f}) {
    float pitch = 0, roll = 0, yaw = 0;
    toEulerAngles(toQuaternion(sign * kPi / 2, 0.3f, 0.3f), pitch, roll, yaw);
    EXPECT_NEAR(pitch, sign * kPi / 2, 1e-3);
    EXPECT_FALSE(std::isnan(roll));
    EXPECT_FALSE(std::isnan(yaw));
  }
  // Rounding pushes 2 (y w - x z) just past 1: the clamp keeps asin defined.
  const float h = 0.70710683f;  // a hair above sqrt(1/2)
  const Quatf over(h, 0, h, 0);
  ASSERT_GT(2 * (over.y() * over.w() - over.x() * over.z()), 1.0f);
  float pitch = 0, roll = 0, yaw = 0;
  toEulerAngles(over, pitch, roll, yaw);
  EXPECT_EQ(pitch, std::asin(1.0f));
  EXPECT_FALSE(std::isnan(roll));
  EXPECT_FALSE(std::isnan(yaw));
}

TEST(Rotations, WorldToBodyFrameUndoesTheOrientation) {
  const Quatf q = toQuaternion(0.1f, 0.2f, 1.3f);
  const Vec3f body(1, -2, 0.5f);
  const Vec3f world = q * body;
  EXPECT_TRUE(worldToBodyFrame(world, q).isApprox(body, 1e-5f));
  // Heading east (yaw +90 deg): the world's east axis is the body's forward axis.
  const Vec3f forward = worldToBodyFrame(Vec3f(0, 1, 0), toQuaternion(0, 0, kPi / 2));
  EXPECT_TRUE(forward.isApprox(Vec3f(1, 0, 0), 1e-6f)) << forward.transpose();
}

TEST(Rotations, RotateByNonUnitQuaternion) {
  const Quatf q = toQuaternion(0.3f, -0.2f, 0.9f);
  Quatf scaled = q;
  scaled.coeffs() *= 3.0f;
  const Vec3f v(4, 5, -6);
  EXPECT_TRUE(rotateByQuaternion(v, scaled, false).isApprox(worldToBodyFrame(v, q), 1e-5f));
  EXPECT_EQ(rotateByQuaternion(v, Quatf(0, 0, 0, 0), false), v);
}

}  // namespace
}  // namespace qalt
