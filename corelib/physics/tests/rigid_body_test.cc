#include "corelib/physics/rigid_body.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/report_writer.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

using testing::BodyRig;
using testing::CapturingLogger;
using ::testing::HasSubstr;
using testing::TestRigidBody;
using ::testing::ThrowsMessage;

// A body that keeps the base's empty force-point and drag-face lists.
class BareBody : public RigidBody {
 public:
  using RigidBody::RigidBody;
  float getRestitution() const override { return 0; }
  float getFriction() const override { return 0; }
};

TEST(RigidBody, BaseHasNoForcePointsOrDragFaces) {
  BodyRig rig;
  BareBody body(1, Eigen::Matrix3f::Identity(), &rig.kinematics, &rig.environment);
  const BareBody& const_body = body;
  EXPECT_EQ(body.forcePointCount(), 0u);
  EXPECT_EQ(body.dragFaceCount(), 0u);
  EXPECT_THAT(
      [&] {
        body.getForcePoint(0);
      },
      ThrowsMessage<std::out_of_range>("no physics vertex are available"));
  EXPECT_THAT(
      [&] {
        const_body.getForcePoint(0);
      },
      ThrowsMessage<std::out_of_range>("no physics vertex are available"));
  EXPECT_THAT(
      [&] {
        body.getDragFace(0);
      },
      ThrowsMessage<std::out_of_range>("no physics vertex are available"));
  EXPECT_THAT(
      [&] {
        const_body.getDragFace(0);
      },
      ThrowsMessage<std::out_of_range>("no physics vertex are available"));
  EXPECT_EQ(body.asRigidBody(), &body);
  EXPECT_EQ(rig.kinematics.getParent(), &body);
  EXPECT_EQ(rig.environment.getParent(), &body);
}

TEST(RigidBody, ConcreteBodyChecksIndexAgainstItsList) {
  BodyRig rig;
  rig.addQuadrotorLayout();
  EXPECT_EQ(rig.body.forcePointCount(), 4u);
  EXPECT_NO_THROW(rig.body.getForcePoint(3));
  EXPECT_THROW(rig.body.getForcePoint(4), std::out_of_range);
  EXPECT_THROW(rig.body.getDragFace(6), std::out_of_range);
}

TEST(RigidBody, RejectsBadConstruction) {
  BodyRig rig;
  const Eigen::Matrix3f inertia = Eigen::Matrix3f::Identity();
  EXPECT_THAT(
      [&] {
        BareBody body(0, inertia, &rig.kinematics, &rig.environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("mass must be positive")));
  EXPECT_THAT(
      [&] {
        BareBody body(std::numeric_limits<float>::infinity(), inertia, &rig.kinematics,
                      &rig.environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("got inf kg")));
  EXPECT_THAT(
      [&] {
        BareBody body(1, Eigen::Matrix3f::Zero(), &rig.kinematics, &rig.environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("inertia must be an invertible")));
  EXPECT_THAT(
      [&] {
        BareBody body(1, inertia, nullptr, &rig.environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("null pointer")));
}

TEST(RigidBody, AcceptsTheSmallInertiaOfASmallVehicle) {
  BodyRig rig;
  // A 1 kg quadrotor: determinant about 5e-7.
  const Eigen::Matrix3f inertia = Eigen::Vector3f(0.0063f, 0.0066f, 0.0121f).asDiagonal();
  BareBody body(1, inertia, &rig.kinematics, &rig.environment);
  EXPECT_TRUE((body.getInertiaInv() * inertia).isIdentity(1e-5f));
}

TEST(RigidBody, UpdateStepsEveryForcePointAndDragFace) {
  BodyRig rig;
  rig.addQuadrotorLayout();
  rig.reset();
  rig.body.thrusters[2].thrust = 3;
  rig.body.update();
  EXPECT_EQ(rig.body.getForcePoint(2).getForceTorque().force, Vec3f(0, 0, -3));
  EXPECT_EQ(rig.body.getForcePoint(1).getForceTorque().force, Vec3f::Zero());
}

TEST(RigidBody, ResetKeepsKinematicsAndClearsCollisionState) {
  BodyKinematics moved;
  moved.position = Vec3f(1, 2, 3);
  BodyRig rig(1, Eigen::Matrix3f::Identity(), moved);
  rig.addQuadrotorLayout();
  rig.reset();
  rig.body.thrusters[0].thrust = 5;
  rig.body.update();
  CollisionInfo hit;
  hit.has_collided = true;
  hit.time_stamp = 42;
  rig.body.setCollisionInfo(hit);
  rig.body.setForceTorque({Vec3f(1, 1, 1), Vec3f(2, 2, 2)});
  CollisionTally& tally = rig.body.getCollisionTally();
  tally = {3, 2, 42, true};
  BodyKinematics teleported = rig.kinematics.getState();
  teleported.position = Vec3f(7, 8, 9);
  rig.kinematics.setState(teleported);

  rig.body.reset();

  EXPECT_EQ(rig.body.getKinematics().position, Vec3f(7, 8, 9));
  EXPECT_FALSE(rig.body.getCollisionInfo().has_collided);
  EXPECT_EQ(rig.body.getCollisionInfo().object_id, -1);
  EXPECT_EQ(rig.body.getForceTorque().force, Vec3f::Zero());
  EXPECT_FALSE(rig.body.isGrounded());
  EXPECT_EQ(rig.body.getCollisionTally().collision_response_count, 0u);
  EXPECT_EQ(rig.body.getCollisionTally().collision_with_speed_count, 0u);
  EXPECT_EQ(rig.body.getCollisionTally().last_collision_time_stamp, 0u);
  EXPECT_EQ(rig.body.getForcePoint(0).getForceTorque().force, Vec3f::Zero());
}

TEST(RigidBody, NanVelocityIsLoggedAtALimitedRateAndStored) {
  CapturingLogger logger;
  BodyRig rig;
  rig.reset();
  BodyKinematics next;
  next.linear_velocity.x() = std::numeric_limits<float>::quiet_NaN();
  rig.body.updateKinematics(next);
  EXPECT_EQ(logger.count("Linear velocity had NaN!"), 1);
  EXPECT_EQ(logger.messages().at(0).first, -2);
  EXPECT_TRUE(std::isnan(rig.body.getKinematics().linear_velocity.x()));

  // Every physics step repeating the fault must not flood the log.
  for (int i = 0; i < 100; ++i) {
    rig.body.updateKinematics(next);
  }
  EXPECT_EQ(logger.count("Linear velocity had NaN!"), 1);
}

TEST(RigidBody, ReportWritesKinematicsHeading) {
  BodyRig rig;
  ReportWriter writer;
  rig.body.writeReport(writer);
  EXPECT_EQ(writer.getOutput(), "\nKinematics\n");
}

}  // namespace
}  // namespace qalt
