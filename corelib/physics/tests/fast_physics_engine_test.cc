/*
 * Drives physics engines by hand and compares the motion with values worked out on paper, mostly
 * for a body of mass 1 with unit inertia. Coordinates are north-east-down: gravity acts along +z
 * and a rising body has negative z velocity. The fixtures install a steppable clock as the global
 * one, and their step advances the clock, then the body, then the engine. Contacts reach a body
 * either through setCollisionInfo() or from a ContactFinder asked during the step. Later tests
 * cover drag, pose integration, reports, bodies that throw and an engine that leaves motion alone.
 */
#include "corelib/physics/fast_physics_engine.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/external_physics_engine.h"
#include "corelib/physics/kinematics_limits.h"
#include "corelib/physics/physics_world.h"
#include "corelib/physics/report_writer.h"
#include "corelib/physics/stepped_failures.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

using testing::BodyRig;
using testing::CapturingLogger;

constexpr double kDt = 0.003;
constexpr float kG = 9.80665f;

// One body in an engine on a steppable clock of 3 ms steps.
class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(bool ground_lock = true)
      : clock_(std::make_shared<SteppableClock>(kDt)), engine_(ground_lock) {
    // The global clock has to be this one before a step runs, since engine and finder read the
    // time there and not from an argument.
    getGlobalClock(clock_);
  }

  // `setup` adds force points and drag faces before the body's first reset.
  void start(const BodyKinematics& initial = BodyKinematics(),
             const std::function<void(BodyRig&)>& setup = nullptr) {
    // Replacing rig_ destroys the previous body, so a test that calls start() again must first
    // clear the engine, which was given a pointer to that body.
    rig_ = std::make_unique<BodyRig>(1, Eigen::Matrix3f::Identity(), initial);
    if (setup) {
      setup(*rig_);
    }
    // The body joins the engine before the resets, so the engine's own reset already finds it. The
    // reset also puts the rig in the `initial` state.
    engine_.insert(&rig_->body);
    rig_->reset();
    engine_.reset();
  }

  void step(int count = 1) {
    for (int i = 0; i < count; ++i) {
      // Time must move first: without clock_->step() the engine would see no time pass. The body's
      // update comes before the engine's so that a thrust changed by the test is turned into force
      // for this same step.
      clock_->step();
      rig_->body.update();
      engine_.update();
    }
  }

  // A ground contact under the body, reported now.
  CollisionInfo groundHit(float depth = 0.01f) {
    CollisionInfo hit;
    hit.has_collided = true;
    hit.normal = Vec3f(0, 0, -1);
    hit.position = rig_->body.getKinematics().position;
    // The contact lies 0.1 m below the centre, the lever arm that gives the expected impulses
    // below their 1.01 divisor: 1/mass + 0.1 * 0.1/inertia.
    hit.impact_point = hit.position + Vec3f(0, 0, 0.1f);
    hit.penetration_depth = depth;
    // The stamp identifies the hit, and the collision tally is later checked against it.
    hit.time_stamp = clock_->nowNanos();
    return hit;
  }

  testing::TestRigidBody& body() { return rig_->body; }
  BodyKinematics state() { return rig_->body.getKinematics(); }

  std::shared_ptr<SteppableClock> clock_;
  FastPhysicsEngine engine_;
  std::unique_ptr<BodyRig> rig_;
};

class EngineWithoutGroundLockTest : public EngineTest {
 protected:
  EngineWithoutGroundLockTest() : EngineTest(false) {}
};

TEST_F(EngineTest, FreeBodyFromRestGainsHalfAStepThenGTimesDtPerStep) {
  start();
  step();
  // Velocity grows by the mean of the old and new accelerations. The old one is 0 at first, so the
  // gain is 9.80665 * 0.003 / 2, about 0.0147 m/s, and from the second step on it is the full
  // 0.0294 m/s.
  EXPECT_NEAR(state().linear_velocity.z(), kG * kDt / 2, 1e-6);
  EXPECT_NEAR(state().linear_acceleration.z(), kG, 1e-5);
  EXPECT_EQ(state().position, Vec3f::Zero());  // the first step moves by the average 0

  for (int n = 2; n <= 100; ++n) {
    const float before = state().linear_velocity.z();
    step();
    EXPECT_NEAR(state().linear_velocity.z() - before, kG * kDt, 1e-5) << n;
  }
  // Half a step plus 99 full ones makes 99.5 steps, about 2.927 m/s.
  EXPECT_NEAR(state().linear_velocity.z(), kG * kDt * 99.5, 1e-4);
  EXPECT_FLOAT_EQ(state().linear_velocity.x(), 0);
  EXPECT_EQ(engine_.getName(), "FastPhysicsEngine");
}

TEST_F(EngineTest, GroundLockedLandingKeepsOnlyYawAndStops) {
  BodyKinematics falling;
  falling.position = Vec3f(3, 4, -1);
  falling.orientation = toQuaternion(0.1f, 0.2f, 0.7f);
  falling.linear_velocity = Vec3f(0, 0, 5);
  falling.angular_velocity = Vec3f(0.3f, 0, 0);
  start(falling);
  const CollisionInfo hit = groundHit();
  body().setCollisionInfo(hit);
  step();

  const BodyKinematics landed = state();
  float pitch, roll, yaw;
  toEulerAngles(landed.orientation, pitch, roll, yaw);
  EXPECT_NEAR(pitch, 0, 1e-6);
  EXPECT_NEAR(roll, 0, 1e-6);
  EXPECT_NEAR(yaw, 0.7f, 1e-5);
  // A locked landing takes the hit's position as it is. The penetration depth of 0.01 m is not
  // added, unlike the response without ground lock.
  EXPECT_EQ(landed.position, hit.position);
  EXPECT_EQ(landed.linear_velocity, Vec3f::Zero());
  EXPECT_EQ(landed.angular_velocity, Vec3f::Zero());
  // The pre-impact full-step velocity (acceleration was 0) times -0.5 mass.
  EXPECT_EQ(landed.linear_acceleration, Vec3f(0, 0, -2.5f));
  EXPECT_TRUE(body().isGrounded());
  EXPECT_EQ(body().getCollisionTally().collision_response_count, 1u);
  // The body arrives at 5 m/s, yet a landing under ground lock does not count as a collision with
  // speed.
  EXPECT_EQ(body().getCollisionTally().collision_with_speed_count, 0u);
  EXPECT_EQ(body().getCollisionTally().last_collision_time_stamp, hit.time_stamp);

  // Grounded, it rests with zero force and the response runs every step without effect.
  step(10);
  EXPECT_TRUE(body().isGrounded());
  EXPECT_EQ(state().position, hit.position);
  EXPECT_EQ(state().linear_velocity, Vec3f::Zero());
  EXPECT_EQ(body().getForceTorque().force, Vec3f::Zero());
  // One response for the landing and one for each of the ten resting steps.
  EXPECT_EQ(body().getCollisionTally().collision_response_count, 11u);
}

TEST_F(EngineTest, GroundedBodyLeavesTheGroundOnlyWhenThrustExceedsWeight) {
  struct Case {
    float thrust_to_weight;
    bool leaves;
  };
  for (const Case c : {Case{0.99f, false}, Case{1.01f, true}, Case{2.0f, true}}) {
    BodyKinematics falling;
    falling.linear_velocity = Vec3f(0, 0, 2);
    start(falling, [](BodyRig& rig) {
      // The thruster pushes along -z, which is up, and sits at the centre of mass, so it adds no
      // torque.
      rig.body.thrusters.emplace_back(Vec3f::Zero(), Vec3f(0, 0, -1));
    });
    const CollisionInfo hit = groundHit();
    body().setCollisionInfo(hit);
    step();
    ASSERT_TRUE(body().isGrounded());

    // The mass is 1, so the weight in newtons is kG and the ratio scales it directly.
    rig_->body.thrusters[0].thrust = c.thrust_to_weight * kG;
    step();
    EXPECT_EQ(body().isGrounded(), !c.leaves) << c.thrust_to_weight;
    step(20);
    if (c.leaves) {
      // At 1.01 the net acceleration is only about 0.098 m/s2, which lifts the body roughly 0.2 mm
      // in the 21 steps, so the margin has to be as small as 0.01 mm.
      EXPECT_LT(state().position.z(), hit.position.z() - 1e-5f) << c.thrust_to_weight;
      EXPECT_LT(state().linear_velocity.z(), 0) << c.thrust_to_weight;
    } else {
      EXPECT_EQ(state().linear_velocity, Vec3f::Zero()) << c.thrust_to_weight;
    }
    // The next start() destroys this body, so the engine must let go of it first.
    engine_.clear();
  }
}

TEST_F(EngineWithoutGroundLockTest, GroundContactStillTakesNoBounceAndFullFriction) {
  BodyKinematics falling;
  falling.linear_velocity = Vec3f(1, 0, 5);
  start(falling);
  body().restitution = 0.5f;  // would bounce if the ground rule did not override it
  const CollisionInfo hit = groundHit(0.02f);
  body().setCollisionInfo(hit);
  step();

  // Normal impulse cancels the 5 m/s; friction 1 with the 0.1 m lever arm and unit inertia
  // leaves 1 - 1/1.01 m/s of the sideways speed.
  const float jt = -1.0f / 1.01f;
  const BodyKinematics after = state();
  EXPECT_NEAR(after.linear_velocity.x(), 1 + jt, 1e-6);
  EXPECT_NEAR(after.linear_velocity.z(), 0, 1e-6);
  // The friction impulse acts 0.1 m below the centre and turns the body about y. The expected rate
  // also carries a factor of 0.9: 0.1 * -0.990 * 0.9 is about -0.089 rad/s.
  EXPECT_NEAR(after.angular_velocity.y(), 0.1f * jt * 0.9f, 1e-6);
  EXPECT_FALSE(body().isGrounded());
  // Without the lock the body is pushed out along the normal by the penetration depth, here 0.02 m
  // upwards, and then moves for one step at its new velocity.
  const Vec3f expected_position =
      hit.position + hit.normal * 0.02f + after.linear_velocity * static_cast<float>(kDt);
  EXPECT_NEAR((after.position - expected_position).norm(), 0, 1e-6);
  EXPECT_EQ(after.linear_acceleration, Vec3f::Zero());
}

TEST_F(EngineTest, CollisionLeavingTheSurfaceIsCountedOnceAndChangesNothing) {
  BodyKinematics rising;
  rising.linear_velocity = Vec3f(0, 0, -1);
  start(rising);
  const CollisionInfo hit = groundHit();
  body().setCollisionInfo(hit);
  step();
  // The velocity has a positive component along the normal, so no impulse applies and the step is
  // the free one: -1 + 0.0147 m/s.
  EXPECT_NEAR(state().linear_velocity.z(), -1 + kG * kDt / 2, 1e-6);
  EXPECT_EQ(body().getCollisionTally().collision_response_count, 1u);
  EXPECT_EQ(body().getCollisionTally().last_collision_time_stamp, hit.time_stamp);
  step(5);
  // The same hit is not answered again in later steps, whereas a grounded body's count grows with
  // each step.
  EXPECT_EQ(body().getCollisionTally().collision_response_count, 1u);
  EXPECT_FALSE(body().isGrounded());
}

TEST_F(EngineTest, FastHitCountsAsCollisionWithSpeed) {
  BodyKinematics moving;
  moving.linear_velocity = Vec3f(4, 0, 1);
  start(moving);
  body().restitution = 0.5f;
  CollisionInfo wall = groundHit();
  wall.normal = Vec3f(-1, 0, 0);  // a wall, not ground: restitution and friction stay
  body().setCollisionInfo(wall);
  step();
  EXPECT_EQ(body().getCollisionTally().collision_with_speed_count, 1u);
  // Restitution 0.5 on the 4 m/s normal speed through the 0.1 m lever arm, then friction 0.3
  // against the 1 m/s along the wall.
  EXPECT_NEAR(state().linear_velocity.x(), 4 - 6 / 1.01f, 1e-5);
  // Friction takes its coefficient as a share of the sliding speed, 1 - 0.3 * 1, and not of the
  // normal impulse. The lever arm is parallel to this slide, so no 1.01 appears.
  EXPECT_NEAR(state().linear_velocity.z(), 0.7f, 1e-5);
  EXPECT_FALSE(body().isGrounded());
}

// A horizontal ground at z = 0 (NED), met by the body's centre; it counts the moves it is
// asked about.
class FlatGroundFinder : public ContactFinder {
 public:
  // Reports a hit only for a move that starts at or above the ground and ends below it. A move
  // that ends exactly on the ground is no hit, and `info` is left untouched when there is none.
  bool findContact(const Pose3D& from, const Pose3D& to, CollisionInfo& info) override {
    ++asked;
    last_from = from;
    last_to = to;
    if (to.position.z() <= 0 || from.position.z() > 0)
      return false;
    // The share of the move made before the ground: from z = -1 to z = 3 it is 1/4. The test above
    // makes the divisor positive.
    const float t = -from.position.z() / (to.position.z() - from.position.z());
    info.has_collided = true;
    info.normal = Vec3f(0, 0, -1);
    info.position = from.position + (to.position - from.position) * t;
    info.impact_point = info.position;
    info.time_stamp = getGlobalClock()->nowNanos();
    info.object_name = "Ground";
    ++found;
    return true;
  }
  int asked = 0;
  int found = 0;
  Pose3D last_from, last_to;
};

// One body at `position` over the flat ground, in an engine on a clock of `step_s` steps.
struct BodyOverGround {
  BodyOverGround(double step_s, const Vec3f& position)
      : clock(std::make_shared<SteppableClock>(step_s)),
        engine(true),
        rig(1, Eigen::Matrix3f::Identity(), at(position)) {
    getGlobalClock(clock);
    // ground is declared last but already constructed when the constructor body runs, so its
    // address can be handed over here.
    rig.body.setContactFinder(&ground);
    engine.insert(&rig.body);
    rig.reset();
    engine.reset();
  }
  // Members are destroyed in reverse order, rig before engine, so the engine is emptied while the
  // body still exists.
  ~BodyOverGround() { engine.clear(); }

  static BodyKinematics at(const Vec3f& position) {
    BodyKinematics state;
    state.position = position;
    return state;
  }

  void step() {
    clock->step();
    rig.body.update();
    engine.update();
  }

  std::shared_ptr<SteppableClock> clock;
  FastPhysicsEngine engine;
  BodyRig rig;
  FlatGroundFinder ground;
};

// However long a step, the body that falls onto the ground stops on it in the step that reaches
// it, never below it, and then rests there.
TEST(EngineContacts, AStepThatReachesTheGroundEndsOnIt) {
  // With 1 s steps the first step leaves the body at -1 m, because its average velocity is 0, and
  // the next would carry it metres below the ground. The contact has to cut that move short.
  for (const double step_s : {0.003, 0.1, 1.0}) {
    SCOPED_TRACE(step_s);
    BodyOverGround world(step_s, Vec3f(1, 2, -1));
    BodyRig& rig = world.rig;
    const FlatGroundFinder& ground = world.ground;
    int steps = 0;
    // The bound on steps ends the loop if the body never lands; the assertion after it then
    // reports the failure.
    while (!rig.body.isGrounded() && steps < 10000) {
      const Vec3f before = rig.body.getKinematics().position;
      world.step();
      ++steps;
      ASSERT_LE(rig.body.getKinematics().position.z(), 0) << steps;
      // Asked about the step's own move, from where the body was.
      EXPECT_EQ(ground.last_from.position, before);
    }
    ASSERT_TRUE(rig.body.isGrounded());
    EXPECT_EQ(ground.found, 1);
    EXPECT_NEAR(rig.body.getKinematics().position.z(), 0, 1e-6);
    EXPECT_EQ(rig.body.getKinematics().position.head<2>(), Vec2f(1, 2));
    EXPECT_EQ(rig.body.getCollisionInfo().object_name, "Ground");
    for (int i = 0; i < 10; ++i) {
      world.step();
    }
    EXPECT_EQ(rig.body.getKinematics().position.z(), 0);
    // The resting steps brought no second hit from the finder, so the body stays down through its
    // grounded state and not through repeated contacts.
    EXPECT_EQ(ground.found, 1);
  }
}

TEST_F(EngineTest, SpeedAboveLightIsScaledDownAndAccelerationZeroed) {
  BodyKinematics fast;
  fast.linear_velocity = Vec3f(3.0e8f, 0, 0);
  fast.angular_velocity = Vec3f(0, 3.0e8f, 0);
  start(fast);
  step();
  // 3.0e8 is just over the limit, so the vector is shortened to 299792458. The angular rate is
  // held to the same number, in rad/s.
  EXPECT_NEAR(state().linear_velocity.norm(), 299792458.0f, 299792458.0f * 1e-6f);
  EXPECT_EQ(state().linear_acceleration, Vec3f::Zero());
  EXPECT_NEAR(state().angular_velocity.norm(), 299792458.0f, 299792458.0f * 1e-6f);
  EXPECT_EQ(state().angular_acceleration, Vec3f::Zero());
}

// An absurd state set from outside (1e30 m/s once killed the process a few steps later) is
// never integrated: the step's contact search and the stored state see the body where it was,
// at rest, and it falls from there as any body does.
TEST(EngineSanity, AbsurdStateIsNeverIntegrated) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Vec3f linear_velocity;
    Vec3f angular_velocity;
  };
  const Case cases[] = {
      {"1e30 m/s", Vec3f(1e30f, 0, 0), Vec3f::Zero()},
      {"NaN velocity", Vec3f(0, kNaN, 0), Vec3f::Zero()},
      {"NaN spin", Vec3f::Zero(), Vec3f(kNaN, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogger logger;
    BodyOverGround world(kDt, Vec3f(1, 2, -10));
    BodyRig& rig = world.rig;
    const FlatGroundFinder& ground = world.ground;

    BodyKinematics absurd = rig.body.getKinematics();
    absurd.linear_velocity = c.linear_velocity;
    absurd.angular_velocity = c.angular_velocity;
    // Written straight into the kinematics, so the engine first meets these values when its next
    // step begins.
    rig.kinematics.setState(absurd);
    for (int i = 0; i < 100; ++i) {
      world.step();
      ASSERT_TRUE(isSaneKinematics(rig.body.getKinematics())) << i;
      // The finder sees where a step wants to go, so this catches a bad move even if the stored
      // state were put right afterwards. A NaN would fail too, as it equals nothing.
      ASSERT_EQ(ground.last_to.position.head<2>(), Vec2f(1, 2)) << i;
    }
    // Falling freely from rest for the 99 steps after the reset one.
    const BodyKinematics after = rig.body.getKinematics();
    // The first of the 100 steps goes to putting the body at rest. Of the 99 that follow, the
    // first gains half a step's speed, hence 98.5, about 2.9 m/s, after a fall of some 0.43 m.
    EXPECT_NEAR(after.linear_velocity.z(), kG * kDt * 98.5, 1e-3);
    EXPECT_LT(after.position.z(), -9);
    EXPECT_GT(after.position.z(), -10);
    // The correction is logged once, since the later steps find a sane state.
    EXPECT_EQ(logger.messages().size(), 1u);
  }
}

TEST_F(EngineTest, WindBlowsTheBodyAlong) {
  start(BodyKinematics(), [](BodyRig& rig) {
    rig.addQuadrotorLayout();
  });
  engine_.setWind(Vec3f(10, 0, 0));
  step(50);
  EXPECT_GT(state().linear_velocity.x(), 0);
  EXPECT_GT(body().getForceTorque().force.x(), 0);
}

TEST(DragForce, FacesBelowThresholdFlowAddNothing) {
  BodyRig rig;
  rig.body.drag_faces.emplace_back(Vec3f(0.1f, 0, 0), Vec3f(1, 0, 0), 2.0f);
  const float density = rig.environment.getState().air_density;
  struct Case {
    float speed;
    float expected_force_x;
  };
  // 0.1 m/s is too slow to count and -3 m/s meets the face from behind, so both give 0. At 0.5 m/s
  // the force is density * 2 * 0.5 * 0.5 against the motion, about -0.61 N in sea-level air.
  for (const Case c : {Case{0.1f, 0}, Case{-3, 0}, Case{0.5f, -density * 2 * 0.25f}}) {
    const ForceTorque drag = getDragForceTorque(rig.body, Quatf::Identity(), Vec3f(c.speed, 0, 0),
                                                Vec3f::Zero(), Vec3f::Zero());
    EXPECT_FLOAT_EQ(drag.force.x(), c.expected_force_x) << c.speed;
    EXPECT_EQ(drag.torque, Vec3f::Zero()) << c.speed;  // the face centre is on its normal
  }
  // A headwind of the same speed counts like moving through still air.
  const ForceTorque headwind = getDragForceTorque(rig.body, Quatf::Identity(), Vec3f::Zero(),
                                                  Vec3f::Zero(), Vec3f(-0.5f, 0, 0));
  // Drag uses velocity minus wind: 0 - (-0.5) is the same 0.5 m/s as in the last case.
  EXPECT_FLOAT_EQ(headwind.force.x(), -density * 2 * 0.25f);
}

TEST(IntegratePose, NanOrientationIsLoggedAtALimitedRate) {
  CapturingLogger logger;
  // The limiter belongs to the caller and is passed to each call, so it can hold ten calls to one
  // message. A fresh one per call would log ten times.
  common_utils::RateLimitedLog nan_log;
  BodyKinematics current;
  current.orientation.coeffs().setConstant(std::numeric_limits<float>::quiet_NaN());
  BodyKinematics next;
  for (int i = 0; i < 10; ++i) {
    integratePose(kDt, current, Vec3f::Zero(), Vec3f(0, 0, 1), next, nan_log);
  }
  EXPECT_EQ(logger.count("orientation had NaN!"), 1);
  EXPECT_EQ(logger.messages().at(0).first, -2);
}

TEST(IntegratePose, RotatesAboutTheBodyAxis) {
  common_utils::RateLimitedLog nan_log;
  BodyKinematics current;
  current.orientation = toQuaternion(0, 0, static_cast<float>(M_PI / 2));  // facing east
  BodyKinematics next;
  // Pitch up at 1 rad/s for 0.1 s about the body's y axis.
  integratePose(0.1, current, Vec3f(1, 0, 0), Vec3f(0, 1, 0), next, nan_log);
  float pitch, roll, yaw;
  toEulerAngles(next.orientation, pitch, roll, yaw);
  EXPECT_NEAR(pitch, 0.1f, 1e-5);
  EXPECT_NEAR(yaw, M_PI / 2, 1e-5);
  EXPECT_NEAR(next.orientation.norm(), 1, 1e-6);
  EXPECT_NEAR(next.position.x(), 0.1f, 1e-7);
}

TEST_F(EngineTest, ReportListsEachBody) {
  start();
  step();
  ReportWriter writer;
  writer.setFormat(3, false);
  // The body is in free fall here, yet the reported force is zero: gravity enters the acceleration
  // without being part of the force.
  engine_.writeReport(writer);
  EXPECT_EQ(writer.getOutput(),
            "Phys: \nIs Grounded: 0\nForce (world): (0.000) - [0.000, 0.000, 0.000]\n"
            "Torque (body): (0.000) - [0.000, 0.000, 0.000]\n");
}

// Claims its one thruster to the engine but fails to hand it over.
class BrokenBody : public testing::TestRigidBody {
 public:
  using TestRigidBody::getForcePoint;
  using TestRigidBody::TestRigidBody;
  // Just the access fails. The thruster list itself is intact, so the engine still expects a force
  // point and runs into the exception in the middle of its step.
  const ForcePoint& getForcePoint(unsigned /*index*/) const override {
    throw std::out_of_range(message);
  }
  std::string message = "broken force point";
};

TEST_F(EngineTest, ABodyThatThrowsDoesNotStopTheOthers) {
  start();
  Kinematics kinematics;
  EnvironmentModel environment(testing::seaLevelHome());
  BrokenBody broken(1, Eigen::Matrix3f::Identity(), &kinematics, &environment);
  broken.thrusters.emplace_back(Vec3f::Zero(), Vec3f(0, 0, -1));
  kinematics.reset();
  broken.reset();
  engine_.clear();
  // The failing body goes in first, so the healthy one steps only if the engine carries on after
  // the exception.
  engine_.insert(&broken);
  engine_.insert(&body());
  clock_->step();
  EXPECT_THAT(
      [&] {
        engine_.update();
      },
      ::testing::ThrowsMessage<std::out_of_range>("broken force point"));
  EXPECT_GT(state().linear_velocity.z(), 0);  // the healthy body still stepped
  EXPECT_TRUE(broken.getMutex().try_lock());  // and the broken one's lock was released
  // The successful try_lock() above took the lock, so it is given back before the body is
  // destroyed.
  broken.getMutex().unlock();
}

// Two bodies that fail in every step, with different messages, and a healthy one between them.
struct TwoBrokenBodies {
  TwoBrokenBodies()
      : environment(testing::seaLevelHome()),
        first(1, Eigen::Matrix3f::Identity(), &kinematics[0], &environment),
        second(1, Eigen::Matrix3f::Identity(), &kinematics[1], &environment) {
    second.message = "second force point";
    for (BrokenBody* broken : {&first, &second}) {
      broken->thrusters.emplace_back(Vec3f::Zero(), Vec3f(0, 0, -1));
    }
    kinematics[0].reset();
    kinematics[1].reset();
    healthy.kinematics.reset();
  }
  // The healthy body sits in the middle, so it must survive a failure before it and does not hide
  // the one after it.
  std::vector<SteppedObject*> members() { return {&first, &healthy.body, &second}; }

  Kinematics kinematics[2];
  EnvironmentModel environment;
  BrokenBody first, second;
  BodyRig healthy;
};

TEST_F(EngineTest, EveryFailingBodyIsRaisedWithTheBodyItCameFrom) {
  TwoBrokenBodies bodies;
  FastPhysicsEngine engine;
  for (SteppedObject* member : bodies.members()) {
    member->reset();
    engine.insert(member->asRigidBody());
  }
  engine.reset();
  clock_->step();
  try {
    engine.update();
    ADD_FAILURE() << "no failure raised";
  } catch (const SteppedFailures& failures) {
    // Two failures arrive together as SteppedFailures, in insertion order and with their messages
    // joined by "; ". The single failure in the test before keeps its own type, std::out_of_range.
    ASSERT_EQ(failures.failures().size(), 2u);
    EXPECT_EQ(failures.failures()[0].source, &bodies.first);
    EXPECT_EQ(failures.failures()[1].source, &bodies.second);
    EXPECT_STREQ(failures.what(), "broken force point; second force point");
  }
  EXPECT_GT(bodies.healthy.body.getKinematics().linear_velocity.z(), 0);
}

TEST_F(EngineTest, AWorldLogsEveryFailingBodyAtItsOwnRate) {
  CapturingLogger logger;
  TwoBrokenBodies bodies;
  PhysicsWorld world(std::make_unique<FastPhysicsEngine>(), bodies.members(), 1000000, false,
                     false);
  for (int i = 0; i < 20; ++i) {
    // The test does not step the clock, so the callback has to do so for the healthy body to gain
    // speed.
    world.worldUpdateCallback(0);
  }
  // Twenty updates fail twice each, yet each message appears once. A limit shared by both bodies
  // would let the first message suppress the second.
  EXPECT_EQ(logger.count("Exception occurred while updating world: broken force point"), 1);
  EXPECT_EQ(logger.count("Exception occurred while updating world: second force point"), 1);
  EXPECT_GT(bodies.healthy.body.getKinematics().linear_velocity.z(), 0);
}

TEST(ExternalPhysicsEngine, NeverMovesABodyAndReportsItself) {
  getGlobalClock(std::make_shared<SteppableClock>(kDt));
  BodyKinematics placed;
  placed.position = Vec3f(1, 2, 3);
  BodyRig rig(1, Eigen::Matrix3f::Identity(), placed);
  rig.addQuadrotorLayout();
  rig.reset();
  // Set after the rig's reset, so the force checked at the end reflects this value. 100 N would
  // move a body of mass 1 at once if the engine integrated it.
  rig.body.thrusters[0].thrust = 100;
  ExternalPhysicsEngine engine;
  engine.insert(&rig.body);
  engine.reset();
  for (int i = 0; i < 10; ++i) {
    getGlobalClock()->step();
    engine.update();
  }
  EXPECT_EQ(rig.body.getKinematics().position, Vec3f(1, 2, 3));
  EXPECT_EQ(rig.body.getKinematics().linear_velocity, Vec3f::Zero());
  // The body's own update ran: its force points were computed.
  EXPECT_EQ(rig.body.getForcePoint(0).getForceTorque().force, Vec3f(0, 0, -100));
  ReportWriter writer;
  engine.writeReport(writer);
  EXPECT_EQ(writer.getOutput(), "ExternalPhysicsEngine: 1\nIs Grounded: 0\n");
}

}  // namespace
}  // namespace qalt
