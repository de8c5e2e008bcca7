// Closes the loop: the firmware flies the generic quadrotor X physics body, stepped by the fast
// physics engine in a physics world on a steppable clock, through the API control port.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/firmware/flight_core.h"
#include "corelib/firmware/sim_flight_board.h"
#include "corelib/firmware/sim_message_link.h"
#include "corelib/firmware/truth_estimator.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/multirotor_frames.h"
#include "corelib/physics/multirotor_physics_body.h"
#include "corelib/physics/physics_world.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "corelib/physics/tests/multirotor_test_support.h"
#include "corelib/physics/vehicle_actuation_api.h"

namespace simple_flight {
namespace {

using qalt::Vec3f;
using M = AxisGoalMode;

constexpr double kStepSec = 0.003;
constexpr uint64_t kStepNs = 3000000;

// The firmware as the body's vehicle API: each physics step, after the body's kinematics update,
// runs one firmware step over the body's ground truth; the board's motor outputs are the rotor
// actuations for the next step.
class FirmwareActuationApi : public qalt::VehicleActuationApi {
 public:
  explicit FirmwareActuationApi(FlightCoreParams* params)
      : board_(params), core_(params, &board_, &link_, &estimator_) {}

  void setGroundTruth(const qalt::Kinematics* kinematics,
                      const qalt::EnvironmentModel* environment) {
    board_.setGroundTruthKinematics(kinematics);
    estimator_.setGroundTruth(kinematics, environment);
  }

  void update() override {
    VehicleActuationApi::update();
    core_.update();
  }
  float getActuation(unsigned actuator_index) override {
    return board_.getMotorOutput(static_cast<uint16_t>(actuator_index));
  }

  ApiControlPort& port() { return core_.apiControl(); }
  SimMessageLink& link() { return link_; }

 protected:
  void doReset() override { core_.reset(); }

 private:
  SimFlightBoard board_;
  SimMessageLink link_;
  TruthEstimator estimator_;
  FlightCore core_;
};

FlightCoreParams armedParams() {
  FlightCoreParams params;
  params.default_vehicle_state = VehicleStateType::Armed;
  params.rc_allow_api_always = true;
  return params;
}

// A steppable clock, made the global clock before anything reads the time.
std::shared_ptr<qalt::SteppableClock> installSteppableClock() {
  auto clock = std::make_shared<qalt::SteppableClock>(kStepSec);
  qalt::getGlobalClock(clock);
  return clock;
}

qalt::BodyKinematics startAt(const Vec3f& position) {
  qalt::BodyKinematics start;
  start.position = position;
  return start;
}

// The vehicle as its adapter assembles it (holders, airframe, API, body, stepper), in a physics
// world with the fast engine that the test steps itself, 3 ms per step. Each world step moves the
// clock, updates the environment and the rotors (turning last step's actuation into force), lets
// the engine integrate, and then, inside the body's kinematics update, runs the firmware and
// takes its motor outputs as the next actuation.
class ClosedLoopTest : public ::testing::Test {
 protected:
  ClosedLoopTest()
      : clock_(installSteppableClock()),
        params_(armedParams()),
        kinematics_(startAt(Vec3f(0, 0, -3))),
        environment_(qalt::testing::homeAt(qalt::testing::defaultOrigin())),
        airframe_(qalt::setupFrameGenericQuad),
        api_(&params_),
        body_(initializedAirframe(), &api_, &kinematics_, &environment_),
        stepper_(&body_, &api_) {
    api_.setGroundTruth(&kinematics_, &environment_);
  }

  void SetUp() override {
    // Building the world resets every member: holders, firmware and body.
    world_ = std::make_unique<qalt::PhysicsWorld>(std::make_unique<qalt::FastPhysicsEngine>(),
                                                  std::vector<qalt::SteppedObject*>{&stepper_},
                                                  kStepNs, false, false);
    std::string message;
    ASSERT_TRUE(api_.port().requestApiControl(message)) << message;
  }

  qalt::MultirotorAirframe* initializedAirframe() {
    airframe_.initialize(qalt::VehicleSettings());
    return &airframe_;
  }

  // Steps the world for `seconds`, submitting the goal every 20 ms unless `goal` is null.
  void fly(double seconds, const AxisQuad<float>* goal, const AxisModeSet* modes) {
    const int steps = static_cast<int>(std::lround(seconds / kStepSec));
    for (int i = 0; i < steps; ++i) {
      if (goal != nullptr && clock_->nowNanos() - last_submit_ns_ >= 20000000ULL) {
        std::string message;
        ASSERT_TRUE(api_.port().submitGoal(goal, modes, message)) << message;
        last_submit_ns_ = clock_->nowNanos();
      }
      world_->lock();
      world_->worldUpdateCallback(kStepNs);
      world_->unlock();
      // The world logs what a step throws and carries on; here that ends the test.
      const auto logged = log_.messages();
      ASSERT_TRUE(logged.empty()) << logged.front().second;
    }
  }

  qalt::BodyKinematics truth() const { return kinematics_.getState(); }

  qalt::testing::CapturingLogger log_;
  std::shared_ptr<qalt::SteppableClock> clock_;
  FlightCoreParams params_;
  qalt::Kinematics kinematics_;
  qalt::EnvironmentModel environment_;
  qalt::testing::TestAirframe airframe_;
  FirmwareActuationApi api_;
  qalt::MultiRotorPhysicsBody body_;
  qalt::testing::MultirotorStepper stepper_;
  std::unique_ptr<qalt::PhysicsWorld> world_;
  qalt::TimePointNs last_submit_ns_ = 0;
};

// The tolerances follow from the firmware's default gains and the generic quad's constants; the
// figures in brackets are what this loop flies.
//
// Vertically, position gain 0.25 x velocity limit 6 m/s asks for 1.5 m/s per metre of error: a
// first-order approach would leave 2.2 cm of the 2 m climb after 3 s; the PI velocity loop gets
// there sooner [1 mm at 3 s], and half the position gain leaves about 20 cm [19 cm], hence 5 cm.
// In the steady state the velocity integrator, discounted by 0.9999 per 3 ms step, holds
// ki x dt / 0.0001 = 60 times the velocity error, so with kp the loop output is 62 x the error;
// hover throttle (0.5 - output / 2) is 9.81 N over four rotors of 4.18 N at a density ratio of
// 0.988 (127 m), 0.594. The vehicle thus sinks at 3.0 mm/s under a velocity goal [2.97 mm/s], and
// under a position goal the 1.5 /s position loop asks for that with 2.0 mm of error [1.97 mm].
// Both are checked to 1 mm: half the vertical position gain doubles the position error [3.2 mm
// more], half the velocity integral gain doubles the sink rate [6.2 mm/s].
//
// Horizontally, 1.5 /s of position loop, velocity gain 0.2 and angle limit 0.5712 rad (1.12 m/s^2
// of acceleration per m/s of velocity error) make a second-order loop with damping ratio 0.43, 22 %
// overshoot in the linear model. The attitude loop's lag and the climb's extra thrust only add to
// it [37 %]. Half the position gain gives damping 0.58 and 11 % [11.5 %], twice the gain 36 %
// linear [75 %], so the peak must lie between 0.2 and 0.45 m past the 1 m step. Whatever the
// position gain, the envelope decays at half of 1.12 /s: after 10 s the linear model leaves 0.4 cm
// of the step [1.1 cm] and, in hover, 0.7 cm and 0.8 cm/s of a 2.2 m/s swing [0.9 cm, 1.3 cm/s];
// checked to 3 cm and 3 cm/s, which half the velocity gain misses [4.2 cm, 26 cm/s]. Without a
// horizontal velocity integrator the velocity error holds the tilt that balances drag: at 2 m/s the
// x faces (factor 0.00538 at 1.21 kg/m^3) drag 0.026 N, which takes 0.023 m/s of error [0.0228]; at
// 1 m/s the y faces take 0.0063 m/s [0.0062]. Checked to 5 mm/s; half the velocity gain doubles
// both [0.048 m/s at 2 m/s]. A wrong sign in a loop makes it run away.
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
      EXPECT_NEAR(truth().position.z(), -5.0f, 0.05f) << "climb too slow at 3 s";
    }
  }
  EXPECT_GT(peak_x - 1.0f, 0.2f);
  EXPECT_LT(peak_x - 1.0f, 0.45f);
  EXPECT_NEAR(truth().position.x(), 1.0f, 0.03f);
  EXPECT_NEAR(truth().position.y(), -1.0f, 0.03f);
  EXPECT_NEAR(truth().position.z(), -5.0f + 0.002f, 0.001f);
  EXPECT_FALSE(api_.port().isLanded());

  // 2 m/s north and 1 m/s east, level.
  const AxisQuad<float> velocity_goal(1, 2, 0, 0);
  const AxisModeSet velocity_modes(M::WorldVelocity, M::WorldVelocity, M::AngleRate,
                                   M::WorldVelocity);
  fly(10, &velocity_goal, &velocity_modes);
  EXPECT_NEAR(truth().linear_velocity.x(), 2.0f - 0.023f, 0.005f);
  EXPECT_NEAR(truth().linear_velocity.y(), 1.0f - 0.0063f, 0.005f);
  EXPECT_NEAR(truth().linear_velocity.z(), 0.003f, 0.001f);

  std::vector<std::string> lines;
  api_.link().drainMessages(lines);
  EXPECT_EQ(lines, std::vector<std::string>{"requestApiControl was successful"});

  // Goals stop: one hover line, and the vehicle comes back to where it was at the timeout.
  fly(0.1, nullptr, nullptr);
  api_.link().drainMessages(lines);
  EXPECT_EQ(lines.back(), "API call was not received, entering hover mode for safety");
  ASSERT_EQ(api_.port().getGoalMode(), AxisModeSet::hoverModes());
  const AxisTriple<float> hover_point = axisQuadToWorld(api_.port().getGoalValue());
  EXPECT_GT(hover_point[0], 18.0f);
  fly(10, nullptr, nullptr);
  EXPECT_NEAR(truth().position.x(), hover_point[0], 0.03f);
  EXPECT_NEAR(truth().position.y(), hover_point[1], 0.03f);
  EXPECT_NEAR(truth().position.z(), hover_point[2] + 0.002f, 0.001f);
  EXPECT_LT(truth().linear_velocity.norm(), 0.03f);
  lines.clear();
  api_.link().drainMessages(lines);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace simple_flight
