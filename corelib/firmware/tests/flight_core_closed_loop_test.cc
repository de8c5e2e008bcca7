// Closes the loop: the firmware flies a generic quadrotor X through the API control port on a
// steppable clock. The quad is a small rigid-body model kept in this file: four rotors with a
// first-order lag giving thrust and reaction torque along their normals, six drag faces, gravity,
// and explicit integration at the physics period of 3 ms. Its constants are the generic
// quadrotor's.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "corelib/firmware/flight_core.h"
#include "corelib/firmware/sim_flight_board.h"
#include "corelib/firmware/sim_message_link.h"
#include "corelib/firmware/truth_estimator.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"

namespace simple_flight {
namespace {

using qalt::Quatf;
using qalt::Vec3f;
using M = AxisGoalMode;

// Generic quadrotor constants.
constexpr float kMass = 1.0f;
constexpr float kMotorMass = 0.055f;
constexpr float kArm = 0.2275f;
constexpr float kRotorZ = 0.025f;
constexpr float kMaxThrust = 4.179446f;  // N per rotor
constexpr float kMaxTorque = 0.055562f;  // N m per rotor
constexpr float kRotorTimeConstant = 0.005f;
constexpr float kPropellerDiameter = 0.2286f;
constexpr float kPropellerHeight = 0.01f;
constexpr float kLinearDrag = 0.325f;
constexpr float kSeaLevelDensity = 1.225f;
constexpr float kGravity = 9.80665f;
constexpr float kBoxX = 0.18f;
constexpr float kBoxY = 0.11f;
constexpr float kBoxZ = 0.04f;
constexpr double kStepSec = 0.003;

struct Rotor {
  Vec3f position;  // body frame
  float direction;
  float input = 0;
  float filtered = 0;
};

struct DragFace {
  Vec3f position;
  Vec3f normal;
  float factor;
};

// The quad's rigid-body model. `step` integrates one period with the rotors' current filtered
// control, then moves the filters towards their inputs.
class TestQuad {
 public:
  TestQuad() {
    const float d = 0.70710677f * kArm;
    rotors_ = {Rotor{Vec3f(d, d, kRotorZ), -1}, Rotor{Vec3f(-d, -d, kRotorZ), -1},
               Rotor{Vec3f(d, -d, kRotorZ), 1}, Rotor{Vec3f(-d, d, kRotorZ), 1}};

    const float box_mass = kMass - 4 * kMotorMass;
    inertia_ = Eigen::Matrix3f::Zero();
    inertia_(0, 0) = (kBoxY * kBoxY + kBoxZ * kBoxZ) * box_mass / 12;
    inertia_(1, 1) = (kBoxX * kBoxX + kBoxZ * kBoxZ) * box_mass / 12;
    inertia_(2, 2) = (kBoxX * kBoxX + kBoxY * kBoxY) * box_mass / 12;
    for (const Rotor& r : rotors_) {
      const Vec3f& p = r.position;
      inertia_(0, 0) += (p.y() * p.y() + p.z() * p.z()) * kMotorMass;
      inertia_(1, 1) += (p.x() * p.x() + p.z() * p.z()) * kMotorMass;
      inertia_(2, 2) += (p.x() * p.x() + p.y() * p.y()) * kMotorMass;
    }
    inertia_inverse_ = inertia_.inverse();

    const float pi = 3.1415927f;
    const float side = pi * kPropellerDiameter * kPropellerHeight * 4;
    const float fx = (kBoxY * kBoxZ + side) * kLinearDrag * 0.5f;
    const float fy = (kBoxX * kBoxZ + side) * kLinearDrag * 0.5f;
    const float fz =
        (kBoxX * kBoxY + pi * kPropellerDiameter * kPropellerDiameter * 4) * kLinearDrag * 0.5f;
    faces_ = {DragFace{Vec3f(0, 0, -kBoxZ / 2), Vec3f(0, 0, -1), fz},
              DragFace{Vec3f(0, 0, kBoxZ / 2), Vec3f(0, 0, 1), fz},
              DragFace{Vec3f(0, -kBoxY / 2, 0), Vec3f(0, -1, 0), fy},
              DragFace{Vec3f(0, kBoxY / 2, 0), Vec3f(0, 1, 0), fy},
              DragFace{Vec3f(-kBoxX / 2, 0, 0), Vec3f(-1, 0, 0), fx},
              DragFace{Vec3f(kBoxX / 2, 0, 0), Vec3f(1, 0, 0), fx}};
  }

  // Actuation as the physics body takes it: clamped to [0, 1], NaN becoming 0.
  void setActuation(int i, float a) { rotors_.at(i).input = a > 1 ? 1 : (a > 0 ? a : 0); }

  void step(qalt::BodyKinematics& s, float air_density) const {
    const float dt = static_cast<float>(kStepSec);
    const float density_ratio = air_density / kSeaLevelDensity;
    const Vec3f up_normal(0, 0, -1);

    Vec3f force_body = Vec3f::Zero();
    Vec3f torque = Vec3f::Zero();
    for (const Rotor& r : rotors_) {
      const Vec3f thrust = up_normal * (r.filtered * kMaxThrust * density_ratio);
      force_body += thrust;
      torque += r.position.cross(thrust) +
                up_normal * (r.filtered * kMaxTorque * r.direction * density_ratio);
    }
    // Drag on every face that meets the flow.
    const Vec3f velocity_body = s.orientation.conjugate() * s.linear_velocity;
    for (const DragFace& f : faces_) {
      const Vec3f flow = velocity_body + s.angular_velocity.cross(f.position);
      const float normal_flow = f.normal.dot(flow);
      if (normal_flow > 0.1f) {
        const Vec3f drag = -(air_density * f.factor * normal_flow * normal_flow) * f.normal;
        force_body += drag;
        torque += f.position.cross(drag);
      }
    }

    s.linear_acceleration = s.orientation * force_body / kMass + Vec3f(0, 0, kGravity);
    s.angular_acceleration =
        inertia_inverse_ * (torque - s.angular_velocity.cross(inertia_ * s.angular_velocity));
    s.linear_velocity += s.linear_acceleration * dt;
    s.angular_velocity += s.angular_acceleration * dt;
    s.position += s.linear_velocity * dt;
    const Vec3f turn = s.angular_velocity * dt;
    const float angle = turn.norm();
    if (angle > 0) {
      s.orientation = (s.orientation * Quatf(Eigen::AngleAxisf(angle, turn / angle))).normalized();
    }
  }

  void advanceRotors() {
    const float keep = std::exp(-static_cast<float>(kStepSec) / kRotorTimeConstant);
    for (Rotor& r : rotors_) {
      r.filtered = r.filtered * keep + r.input * (1 - keep);
    }
  }

 private:
  std::array<Rotor, 4> rotors_;
  std::array<DragFace, 6> faces_;
  Eigen::Matrix3f inertia_;
  Eigen::Matrix3f inertia_inverse_;
};

qalt::BodyKinematics startAt(const Vec3f& position) {
  qalt::BodyKinematics start;
  start.position = position;
  return start;
}

qalt::LocalEnvironment homeEnvironment(const Vec3f& position) {
  qalt::LocalEnvironment environment;
  environment.position = position;
  environment.geo_point = qalt::GeoPoint(47.641468, -122.140165, 122);
  return environment;
}

// The firmware with the simulation's board, link and estimator, the way the vehicle API builds
// it, over the test quad.
class ClosedLoopTest : public ::testing::Test {
 protected:
  ClosedLoopTest()
      : clock_(std::make_shared<qalt::SteppableClock>(kStepSec)),
        kinematics_(startAt(Vec3f(0, 0, -3))),
        environment_(homeEnvironment(Vec3f(0, 0, -3))) {
    qalt::getGlobalClock(clock_);
    params_.default_vehicle_state = VehicleStateType::Armed;
    params_.rc_allow_api_always = true;
    board_ = std::make_unique<SimFlightBoard>(&params_);
    board_->setGroundTruthKinematics(&kinematics_);
    estimator_.setGroundTruth(&kinematics_, &environment_);
    core_ = std::make_unique<FlightCore>(&params_, board_.get(), &link_, &estimator_);
  }

  void SetUp() override {
    kinematics_.reset();
    environment_.reset();
    core_->reset();
    std::string message;
    ASSERT_TRUE(core_->apiControl().requestApiControl(message)) << message;
  }

  // Steps the world for `seconds`, submitting the goal every 20 ms unless `goal` is null.
  void fly(double seconds, const AxisQuad<float>* goal, const AxisModeSet* modes) {
    const int steps = static_cast<int>(std::lround(seconds / kStepSec));
    for (int i = 0; i < steps; ++i) {
      if (goal != nullptr && clock_->nowNanos() - last_submit_ns_ >= 20000000ULL) {
        std::string message;
        ASSERT_TRUE(core_->apiControl().submitGoal(goal, modes, message)) << message;
        last_submit_ns_ = clock_->nowNanos();
      }
      // One physics step: time, environment, body, then the vehicle's firmware, whose motor
      // outputs become the rotor inputs of the next step.
      clock_->step();
      environment_.setPosition(kinematics_.getState().position);
      environment_.update();
      qalt::BodyKinematics state = kinematics_.getState();
      quad_.step(state, environment_.getState().air_density);
      quad_.advanceRotors();
      kinematics_.setState(state);
      core_->update();
      for (int r = 0; r < 4; ++r) {
        quad_.setActuation(r, board_->getMotorOutput(static_cast<uint16_t>(r)));
      }
    }
  }

  qalt::BodyKinematics truth() const { return kinematics_.getState(); }

  std::shared_ptr<qalt::SteppableClock> clock_;
  qalt::Kinematics kinematics_;
  qalt::EnvironmentModel environment_;
  TestQuad quad_;
  FlightCoreParams params_;
  std::unique_ptr<SimFlightBoard> board_;
  SimMessageLink link_;
  TruthEstimator estimator_;
  std::unique_ptr<FlightCore> core_;
  qalt::TimePointNs last_submit_ns_ = 0;
};

// The tolerances follow from the gains. Vertically, position gain 0.25 x velocity limit 6 m/s
// gives a first-order approach at 1.5 /s behind a fast velocity loop: 2 m shrink to about 2 cm in
// 3 s; the velocity integrator's discount (0.9999 per 3 ms step) leaves a steady error of about
// 2 mm at hover throttle. Horizontally, position x velocity limit 1.5 /s, velocity gain 0.2 and
// angle limit 0.5712 rad make a second-order loop with damping ratio 0.43 (22 % overshoot in the
// linear model, more with the attitude loop's lag); without a velocity integrator, drag leaves a
// velocity error of about 0.023 m/s at 2 m/s.
TEST_F(ClosedLoopTest, HoldsAPositionGoalAndReachesAVelocityGoal) {
  // 1 m north, 1 m west and 2 m above the start, heading north.
  const AxisQuad<float> position_goal(-1, 1, 0, -5);
  const AxisModeSet position_modes(M::WorldPosition, M::WorldPosition, M::AngleLevel,
                                   M::WorldPosition);
  float peak_x = 0;
  for (int tenth = 1; tenth <= 100; ++tenth) {
    fly(0.1, &position_goal, &position_modes);
    peak_x = std::max(peak_x, truth().position.x());
    if (tenth == 30) {
      EXPECT_NEAR(truth().position.z(), -5.0f, 0.1f) << "climb too slow at 3 s";
    }
  }
  EXPECT_GT(peak_x - 1.0f, 0.2f);
  EXPECT_LT(peak_x - 1.0f, 0.45f);
  EXPECT_NEAR(truth().position.x(), 1.0f, 0.03f);
  EXPECT_NEAR(truth().position.y(), -1.0f, 0.03f);
  EXPECT_NEAR(truth().position.z(), -5.0f, 0.01f);
  EXPECT_FALSE(core_->apiControl().isLanded());

  // 2 m/s north and 1 m/s east, level.
  const AxisQuad<float> velocity_goal(1, 2, 0, 0);
  const AxisModeSet velocity_modes(M::WorldVelocity, M::WorldVelocity, M::AngleRate,
                                   M::WorldVelocity);
  fly(10, &velocity_goal, &velocity_modes);
  EXPECT_NEAR(truth().linear_velocity.x(), 2.0f, 0.035f);
  EXPECT_NEAR(truth().linear_velocity.y(), 1.0f, 0.035f);
  EXPECT_NEAR(truth().linear_velocity.z(), 0.0f, 0.05f);

  std::vector<std::string> lines;
  link_.drainMessages(lines);
  EXPECT_EQ(lines, std::vector<std::string>{"requestApiControl was successful"});

  // Goals stop: one hover line, and the vehicle comes back to where it was at the timeout.
  fly(0.1, nullptr, nullptr);
  link_.drainMessages(lines);
  EXPECT_EQ(lines.back(), "API call was not received, entering hover mode for safety");
  ASSERT_EQ(core_->apiControl().getGoalMode(), AxisModeSet::hoverModes());
  const AxisTriple<float> hover_point = axisQuadToWorld(core_->apiControl().getGoalValue());
  EXPECT_GT(hover_point[0], 18.0f);
  fly(10, nullptr, nullptr);
  EXPECT_NEAR(truth().position.x(), hover_point[0], 0.05f);
  EXPECT_NEAR(truth().position.y(), hover_point[1], 0.05f);
  EXPECT_NEAR(truth().position.z(), hover_point[2], 0.01f);
  EXPECT_LT(truth().linear_velocity.norm(), 0.05f);
  lines.clear();
  link_.drainMessages(lines);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace simple_flight
