/*
 * Exercises RigidBody through its construction checks, its access to force points and drag faces,
 * its stepping and reset, and the screening of each new state in updateKinematics(). Most cases
 * use BodyRig, whose kinematics object is the one its body reads and writes, so a state set on
 * either side is seen on the other. A state that fails the screening is replaced by the last
 * accepted pose with zero velocities and accelerations, and the fault is logged without repeating
 * on every step. CapturingLogger collects those messages so that they can be counted.
 */
#include "corelib/physics/rigid_body.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/kinematics_limits.h"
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
  // Calls through the const reference pick the const overloads, so both versions of each accessor
  // are checked.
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
  // The constructor registers the new body as parent of both objects it is given. The rig has a
  // body of its own on the same kinematics, so the body built last is the one found here.
  EXPECT_EQ(rig.kinematics.getParent(), &body);
  EXPECT_EQ(rig.environment.getParent(), &body);
}

TEST(RigidBody, ConcreteBodyChecksIndexAgainstItsList) {
  BodyRig rig;
  rig.addQuadrotorLayout();
  EXPECT_EQ(rig.body.forcePointCount(), 4u);
  EXPECT_NO_THROW(rig.body.getForcePoint(3));
  // With four force points the valid indices are 0 to 3, so 4 is the first one refused.
  EXPECT_THROW(rig.body.getForcePoint(4), std::out_of_range);
  EXPECT_THROW(rig.body.getDragFace(6), std::out_of_range);
}

TEST(RigidBody, RejectsBadConstruction) {
  BodyRig rig;
  const Eigen::Matrix3f inertia = Eigen::Matrix3f::Identity();
  EXPECT_THAT(
      [&] {
        // Zero is the edge case: mass has to be strictly greater than it.
        BareBody body(0, inertia, &rig.kinematics, &rig.environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("mass must be positive")));
  EXPECT_THAT(
      [&] {
        // Infinity passes a plain "greater than zero" test, so this case needs a finiteness check
        // as well.
        BareBody body(std::numeric_limits<float>::infinity(), inertia, &rig.kinematics,
                      &rig.environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("got inf kg")));
  EXPECT_THAT(
      [&] {
        // A zero matrix has no inverse, and the body hands out the inverse through
        // getInertiaInv().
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
  // A check that compared the determinant with a fixed threshold such as 1e-6 would refuse this
  // matrix, although it inverts without trouble.
  BodyRig rig;
  // A 1 kg quadrotor: determinant about 5e-7.
  const Eigen::Matrix3f inertia = Eigen::Vector3f(0.0063f, 0.0066f, 0.0121f).asDiagonal();
  BareBody body(1, inertia, &rig.kinematics, &rig.environment);
  // The inverse has entries of about 159, 152 and 83. Multiplying back to identity allows one
  // small tolerance for all of them.
  EXPECT_TRUE((body.getInertiaInv() * inertia).isIdentity(1e-5f));
}

TEST(RigidBody, UpdateStepsEveryForcePointAndDragFace) {
  BodyRig rig;
  rig.addQuadrotorLayout();
  rig.reset();
  // Each force point keeps its own thrust: 3 on thruster 2 becomes a force of -3 along z, which is
  // up, and thruster 1 stays at zero.
  rig.body.thrusters[2].thrust = 3;
  rig.body.update();
  EXPECT_EQ(rig.body.getForcePoint(2).getForceTorque().force, Vec3f(0, 0, -3));
  EXPECT_EQ(rig.body.getForcePoint(1).getForceTorque().force, Vec3f::Zero());
}

TEST(RigidBody, ResetKeepsKinematicsAndClearsCollisionState) {
  BodyKinematics moved;
  moved.position = Vec3f(1, 2, 3);
  // The rig starts at (1, 2, 3) and is moved to (7, 8, 9) later. This tells a reset that keeps the
  // current state from one that returns to the initial state.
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
  // The tally is a reference into the body, so the assignment below changes the body itself. Its
  // nonzero values give the reset something to clear.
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
  // Thruster 0 had a thrust of 5 at the last update, so a zero force shows that the reset reaches
  // the force points too.
  EXPECT_EQ(rig.body.getForcePoint(0).getForceTorque().force, Vec3f::Zero());
}

TEST(RigidBody, NanVelocityIsLoggedAtALimitedRateAndNeverStored) {
  CapturingLogger logger;
  BodyRig rig;
  rig.reset();
  BodyKinematics next;
  // Only one component is spoiled; a single NaN is enough for the velocity to be refused.
  next.linear_velocity.x() = std::numeric_limits<float>::quiet_NaN();
  rig.body.updateKinematics(next);
  EXPECT_EQ(logger.count("Linear velocity had NaN!"), 1);
  EXPECT_EQ(logger.messages().at(0).first, -2);
  EXPECT_EQ(rig.body.getKinematics().linear_velocity, Vec3f::Zero());

  // Every physics step repeating the fault must not flood the log.
  for (int i = 0; i < 100; ++i) {
    rig.body.updateKinematics(next);
  }
  EXPECT_EQ(logger.count("Linear velocity had NaN!"), 1);
}

// A step whose result is not finite or absurd leaves the body where it last was sane, at rest;
// the fault is logged once however many steps repeat it, and once more after a reset.
TEST(RigidBody, StateThatIsNotSaneIsNeverStored) {
  // The lambdas below must capture nothing to convert to plain function pointers. They can still
  // read these constants by value because they are constexpr.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    void (*spoil)(BodyKinematics&);
    const char* fault;
  };
  const Case cases[] = {
      {"NaN position",
       [](BodyKinematics& k) {
         k.position.y() = kNaN;
       },
       "position.y is nan"},
      {"position beyond the bound",
       [](BodyKinematics& k) {
         // The bound applies to the magnitude, so a large negative coordinate is refused as well.
         k.position.z() = -2e7f;
       },
       "position.z is -2e+07, beyond 1e+07 m"},
      {"NaN orientation",
       [](BodyKinematics& k) {
         // Eigen's constructor takes its arguments by reference, and binding kNaN to a reference
         // would need a capture, so the NaN is made in place.
         k.orientation = Quatf(std::nanf(""), 0, 0, 0);
       },
       "orientation is (w nan, x 0, y 0, z 0)"},
      {"absurd speed",
       [](BodyKinematics& k) {
         k.linear_velocity.x() = 1e30f;
       },
       "linear_velocity.x is 1e+30, beyond 3e+08 m/s"},
      {"infinite spin",
       [](BodyKinematics& k) {
         // A value that is not finite is reported without the "beyond" part, which belongs to
         // finite values past a bound.
         k.angular_velocity.z() = -kInf;
       },
       "angular_velocity.z is -inf"},
      {"absurd acceleration",
       [](BodyKinematics& k) {
         k.linear_acceleration.x() = 1e20f;
       },
       "linear_acceleration.x is 1e+20, beyond 1e+10 m/s^2"},
      {"NaN angular acceleration",
       [](BodyKinematics& k) {
         k.angular_acceleration.y() = kNaN;
       },
       "angular_acceleration.y is nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh logger and body for each case keep one case's message from counting in the next.
    CapturingLogger logger;
    BodyRig rig;
    rig.body.setName("Drone1");
    rig.reset();
    BodyKinematics sane;
    sane.position = Vec3f(1, 2, -3);
    sane.orientation = Quatf(Eigen::AngleAxisf(0.5f, Vec3f::UnitZ()));
    // The accepted state moves and spins, so the zero velocities checked below can only come from
    // the refusal.
    sane.linear_velocity = Vec3f(4, 0, 0);
    sane.angular_velocity = Vec3f(0, 0, 1);
    rig.body.updateKinematics(sane);
    ASSERT_EQ(rig.body.getKinematics().position, sane.position);

    BodyKinematics spoiled = sane;
    // Apart from the spoiled field this state is acceptable, and its position is new. Finding (1,
    // 2, -3) afterwards shows that the whole state was dropped and not just the bad field.
    spoiled.position = Vec3f(5, 6, -7);
    c.spoil(spoiled);
    for (int i = 0; i < 50; ++i) {
      rig.body.updateKinematics(spoiled);
    }
    const BodyKinematics kept = rig.body.getKinematics();
    EXPECT_EQ(kept.position, sane.position);
    EXPECT_TRUE(kept.orientation.isApprox(sane.orientation));
    // The body doesn't keep its earlier speed of 4 m/s. Only the pose is carried over.
    EXPECT_EQ(kept.linear_velocity, Vec3f::Zero());
    EXPECT_EQ(kept.angular_velocity, Vec3f::Zero());
    EXPECT_EQ(kept.linear_acceleration, Vec3f::Zero());
    EXPECT_EQ(kept.angular_acceleration, Vec3f::Zero());
    // The message names the body, the field, the value and, where one is exceeded, the bound with
    // its unit.
    const std::string message = std::string("Physics body Drone1: the next state's ") + c.fault +
                                "; it keeps its last sane pose, at rest";
    EXPECT_EQ(logger.count(message), 1);

    rig.body.update();
    rig.body.reset();
    rig.body.updateKinematics(spoiled);
    // The reset lets the same fault be logged again, so the one spoiled state after it raises the
    // count from 1 to 2.
    EXPECT_EQ(logger.count(message), 2);
  }
}

// The bounds themselves are sane: a state on them is stored as it is.
TEST(RigidBody, StateOnTheBoundsIsStored) {
  BodyRig rig;
  rig.reset();
  BodyKinematics edge;
  // Limits are inclusive and hold for both signs. A check with >= instead of > would refuse this
  // state.
  edge.position = Vec3f(kMaxPositionM, -kMaxPositionM, 0);
  edge.linear_velocity = Vec3f(0, -kMaxLinearSpeedMps, 0);
  edge.angular_velocity = Vec3f(kMaxAngularSpeedRadps, 0, 0);
  edge.linear_acceleration = Vec3f(0, 0, kMaxLinearAccelerationMps2);
  edge.angular_acceleration = Vec3f(0, -kMaxAngularAccelerationRadps2, 0);
  rig.body.updateKinematics(edge);
  EXPECT_EQ(rig.body.getKinematics().position, edge.position);
  EXPECT_EQ(rig.body.getKinematics().linear_velocity, edge.linear_velocity);
  EXPECT_EQ(rig.body.getKinematics().angular_acceleration, edge.angular_acceleration);
}

TEST(RigidBody, ReportWritesKinematicsHeading) {
  BodyRig rig;
  ReportWriter writer;
  // The body contributes only the heading; the lines with values come from the report of
  // Kinematics itself.
  rig.body.writeReport(writer);
  EXPECT_EQ(writer.getOutput(), "\nKinematics\n");
}

}  // namespace
}  // namespace qalt
