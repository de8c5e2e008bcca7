/*
 * Checks rotations between body and world axes and the mounting of one pose on another, mostly
 * with quarter turns that can be worked by hand. A yaw of 90 degrees takes body x to world y.
 */
#include "corelib/physics/frame_transforms.h"

#include <cmath>

#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"

namespace qalt {
namespace {

void expectNear(const Vec3f& actual, const Vec3f& expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-5f);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-5f);
  EXPECT_NEAR(actual.z(), expected.z(), 1e-5f);
}

TEST(BodyToWorldFrame, RotatesBodyVectorsIntoTheWorldAndUndoesWorldToBody) {
  const Quatf yaw90 = toQuaternion(0, 0, static_cast<float>(M_PI / 2));
  // Forward on a body facing east points east.
  expectNear(bodyToWorldFrame(Vec3f(1, 0, 0), yaw90), Vec3f(0, 1, 0));
  const Quatf any = toQuaternion(0.3f, -0.7f, 2.1f);
  const Vec3f v(0.5f, -2, 3);
  expectNear(bodyToWorldFrame(worldToBodyFrame(v, any), any), v);
}

TEST(ComposePose, MountsARelativePoseOnTheReferenceBody) {
  const Pose3D reference(Vec3f(10, 0, -5), toQuaternion(0, 0, static_cast<float>(M_PI / 2)));
  const Pose3D relative(Vec3f(1, 0, 0.5f), toQuaternion(0, 0, static_cast<float>(M_PI / 2)));
  const Pose3D world = composePose(relative, reference);
  // The reference's yaw turns the offset (1, 0, 0.5) into (0, 1, 0.5), and adding (10, 0, -5)
  // gives this.
  expectNear(world.position, Vec3f(10, 1, -4.5f));
  // Two quarter turns: facing south.
  expectNear(bodyToWorldFrame(Vec3f(1, 0, 0), world.orientation), Vec3f(-1, 0, 0));
  EXPECT_NEAR(world.orientation.norm(), 1, 1e-6);
}

TEST(ComposePose, NormalisesTheReferenceAndLeavesZeroRotationsAlone) {
  Pose3D scaled(Vec3f::Zero(), toQuaternion(0, 0, static_cast<float>(M_PI / 2)));
  // A quaternion of norm 3 would stretch the offset if used as it is, so a result of length 2
  // shows it was normalised.
  scaled.orientation.coeffs() *= 3;
  expectNear(composePose(Pose3D(Vec3f(2, 0, 0), Quatf::Identity()), scaled).position,
             Vec3f(0, 2, 0));

  const Pose3D zero(Vec3f(1, 1, 1), Quatf(0, 0, 0, 0));
  const Pose3D world = composePose(Pose3D(Vec3f(2, 0, 0), Quatf::Identity()), zero);
  // An all-zero quaternion has no direction to normalise: the offset is added unturned, and the
  // product stays zero instead of becoming NaN.
  expectNear(world.position, Vec3f(3, 1, 1));
  EXPECT_EQ(world.orientation.squaredNorm(), 0);
}

}  // namespace
}  // namespace qalt
