/*
 * Flies a multirotor through a physics world and compares its motion with force balances worked
 * out by hand, then checks the body's parts, its published rotor outputs, the step order, the
 * report and refused constructions. The flying tests build a MultirotorRig, give its API fixed
 * actuations, call startWorld once, which also resets everything, and then step. A rig's step
 * throws what the world logged, so an error inside a step ends the test instead of passing unseen.
 * World z points down, so climbing means negative velocity. The global clock is installed before
 * the rig is built.
 */
#include "corelib/physics/multirotor_physics_body.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/report_writer.h"
#include "corelib/physics/standard_atmosphere.h"
#include "corelib/physics/tests/multirotor_test_support.h"
#include "corelib/physics/tests/probe_sensor.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using testing::FixedActuationApi;
using ::testing::HasSubstr;
using testing::MultirotorRig;
using testing::TestAirframe;
using ::testing::ThrowsMessage;

constexpr double kStep = 0.003;
constexpr int kStepsPerSecond = 333;

// The generic quadrotor's constants: 1 kg on four rotors, each D^4 n^2 rho C_T at full control.
constexpr double kMass = 1.0;
constexpr int kRotors = 4;
// About 4.179 N at sea-level density; four of them lift roughly 1.7 times the weight of 1 kg.
double genericMaxThrust() {
  const double n = 6396.667 / 60;  // revolutions per second
  return std::pow(0.2286, 4) * n * n * 1.225 * 0.109919;
}

// Built from the library's atmosphere functions, which work on the geopotential altitude in
// kilometres; the pressure takes the temperature, so that is worked out first.
double densityAt(float altitude_m) {
  const float h = geopotentialAltitudeKm(altitude_m);
  const float t = standardAtmosphereTemperature(h);
  return airDensity(standardAtmospherePressure(h, t), t);
}

// The control that carries the weight: the thrust scales with the density ratio.
double hoverActuation(float altitude_m) {
  // Thin air needs more control: at sea level 9.80665 / (4 * 4.179) = 0.5866, and at 122 m the
  // ratio of about 0.988 raises it to 0.5935.
  const double ratio = densityAt(altitude_m) / densityAt(0);
  return kMass * gravityAtAltitude(altitude_m) / (kRotors * genericMaxThrust() * ratio);
}

class MultirotorBodyTest : public ::testing::Test {
 protected:
  // Each test gets a fresh 3 ms clock as the global one before its body runs, the same step as the
  // rig's default world period of 3000000 ns.
  MultirotorBodyTest() : clock_(std::make_shared<SteppableClock>(kStep)) { getGlobalClock(clock_); }

  std::shared_ptr<SteppableClock> clock_;
};

struct HoverCase {
  const char* name;
  GeoPoint home;
  double expected_actuation;
};

class MultirotorHover : public ::testing::TestWithParam<HoverCase> {};

// At 1 ms steps the quad sinks at g (tau + 2.5 dt) = 0.07 m/s while its rotors spin up, below
// the engine's drag threshold of 0.1 m/s, so after the spin-up thrust alone meets the weight.
TEST_P(MultirotorHover, HoldsAltitudeAtTheHoverActuation) {
  const HoverCase& c = GetParam();
  // This fixture installs no clock, so the test sets one of 1 ms; the 1000000 ns given to
  // startWorld below must match it.
  getGlobalClock(std::make_shared<SteppableClock>(0.001));
  const double actuation = hoverActuation(c.home.altitude);
  // Pins the helper's formula to a fixed number first, so a shift in the atmosphere or gravity
  // model is told apart from a flight error.
  EXPECT_NEAR(actuation, c.expected_actuation, 5e-4);

  MultirotorRig rig(std::make_unique<TestAirframe>(), c.home);
  rig.api.setAll(kRotors, static_cast<float>(actuation));
  rig.startWorld(1000000);
  // Spin-up: the lag needs tau ln(g / 1e-3) = 46 ms to come within the tolerance.
  rig.steps(100);
  for (int i = 0; i < 1000; ++i) {
    rig.step();
    const BodyKinematics state = rig.kinematics.getState();
    ASSERT_LT(std::abs(state.linear_acceleration.z()), 1e-3) << "step " << i;
    ASSERT_LT(state.linear_acceleration.head<2>().norm(), 1e-4) << "step " << i;
    ASSERT_LT(state.angular_acceleration.norm(), 1e-3) << "step " << i;
  }
  const BodyKinematics state = rig.kinematics.getState();
  // About 0.074 m/s downwards, all gained while the rotors spun up; it stays because nothing
  // brakes it below the drag threshold.
  EXPECT_NEAR(state.linear_velocity.z(), 9.80665 * (0.005 + 0.0025), 0.005);
  EXPECT_TRUE(state.orientation.isApprox(Quatf::Identity(), 1e-5f));
}

INSTANTIATE_TEST_SUITE_P(
    Origins, MultirotorHover,
    ::testing::Values(HoverCase{"DefaultOrigin", testing::defaultOrigin(), 0.5935},
                      HoverCase{"SeaLevel", GeoPoint(47.641468, -122.140165, 0), 0.5866}),
    [](const auto& info) {
      return std::string(info.param.name);
    });

// At the default 3 ms steps the spin-up sink (0.12 m/s) passes the drag threshold: the bottom
// face's drag rho f_z v^2 is then all that is left of the force balance.
TEST_F(MultirotorBodyTest, SpinUpSinkAtThreeMillisecondStepsMeetsOnlyTheBottomFaceDrag) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  rig.api.setAll(kRotors, static_cast<float>(hoverActuation(testing::defaultOrigin().altitude)));
  rig.startWorld();
  rig.steps(kStepsPerSecond / 5);
  const double factor_z = rig.body.getDragFace(1).getDragFactor();
  for (int i = 0; i < kStepsPerSecond; ++i) {
    rig.step();
    const BodyKinematics state = rig.kinematics.getState();
    const double v = state.linear_velocity.z();
    // Below 0.1 the engine applies no drag and the balance would have nothing to test. Near 0.12
    // m/s the expected value is about 0.002 m/s^2, ten times the tolerance.
    ASSERT_GT(v, 0.1);
    const double drag = rig.environment.getState().air_density * factor_z * v * v / kMass;
    ASSERT_NEAR(state.linear_acceleration.z(), -drag, 2e-4) << "step " << i;
  }
}

TEST_F(MultirotorBodyTest, FullActuationClimbsToItsTerminalSpeed) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  rig.api.setAll(kRotors, 1);
  rig.startWorld();
  rig.steps(kStepsPerSecond);
  BodyKinematics state = rig.kinematics.getState();
  EXPECT_LT(state.linear_velocity.z(), -4);
  EXPECT_LT(state.position.z(), -2);
  for (unsigned i = 0; i < rig.body.getRotorCount(); ++i) {
    // The published thrust is the sea-level figure, without the density ratio; the ratio enters
    // with the force balance below.
    EXPECT_NEAR(rig.body.getRotorOutput(i).thrust, genericMaxThrust(), 1e-4);
  }

  // Thrust less weight against the top face's drag: v = sqrt((4 T r - m g) / (rho f_z)).
  rig.steps(7 * kStepsPerSecond);
  state = rig.kinematics.getState();
  const LocalEnvironment environment = rig.environment.getState();
  const double ratio = rig.body.getRotor(0).getAirDensityRatio();
  const double factor_z = rig.body.getDragFace(0).getDragFactor();
  const double terminal = std::sqrt((kRotors * genericMaxThrust() * ratio - kMass * 9.80665) /
                                    (environment.air_density * factor_z));
  // The terminal speed is near 7 m/s and is approached with a time constant of about 1 s, so 8 s
  // of flight leave the 1% margin ample.
  EXPECT_NEAR(-state.linear_velocity.z(), terminal, 0.01 * terminal);
  EXPECT_NEAR(state.linear_acceleration.z(), 0, 0.05);
}

TEST_F(MultirotorBodyTest, ClampsTheActuationIntoTheUnitRange) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  // One value of each kind: NaN and a negative become 0, a value above 1 becomes 1, and a valid
  // one passes unchanged.
  rig.api.set({std::numeric_limits<float>::quiet_NaN(), -0.5f, 2.0f, 0.25f});
  rig.startWorld();
  rig.steps(2);
  std::vector<float> inputs;
  for (unsigned i = 0; i < rig.body.getRotorCount(); ++i) {
    inputs.push_back(rig.body.getRotorOutput(i).control_signal_input);
  }
  EXPECT_THAT(inputs, ElementsAre(0, 0, 1, 0.25f));
}

// What other threads read is each rotor's own output, as of the last step and of a reset,
// which brings the rotors back to rest.
TEST_F(MultirotorBodyTest, PublishesEveryRotorsOutputAfterStepsAndResets) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  rig.api.set({0.2f, 0.4f, 0.6f, 0.8f});
  const auto expectPublished = [&](const char* when) {
    SCOPED_TRACE(when);
    // Starts with one element, so the call has to bring the vector to the rotor count itself.
    std::vector<RotorPhysicsOutput> all{RotorPhysicsOutput{}};
    rig.body.getRotorOutputs(all);
    ASSERT_EQ(all.size(), rig.body.getRotorCount());
    for (unsigned i = 0; i < rig.body.getRotorCount(); ++i) {
      // The rotor's own output is the reference. The published values are copies of it, so plain
      // equality is right even for floats.
      const RotorPhysicsOutput& own = rig.body.getRotor(i).getOutput();
      for (const RotorPhysicsOutput& read : {all[i], rig.body.getRotorOutput(i)}) {
        EXPECT_EQ(read.thrust, own.thrust) << i;
        EXPECT_EQ(read.torque_scaler, own.torque_scaler) << i;
        EXPECT_EQ(read.speed, own.speed) << i;
        EXPECT_EQ(read.turning_direction, own.turning_direction) << i;
        EXPECT_EQ(read.control_signal_filtered, own.control_signal_filtered) << i;
        EXPECT_EQ(read.control_signal_input, own.control_signal_input) << i;
      }
    }
  };
  rig.startWorld();
  rig.steps(20);
  // Unequal thrusts, here from controls 0.8 and 0.2, make sure that a swapped index could not go
  // unnoticed.
  ASSERT_GT(rig.body.getRotor(3).getOutput().thrust, rig.body.getRotor(0).getOutput().thrust);
  expectPublished("after steps");
  rig.body.reset();
  // No step runs between the reset and this read, so the reset itself must publish the outputs.
  EXPECT_EQ(rig.body.getRotorOutput(3).thrust, 0);
  expectPublished("after a reset");
  EXPECT_THROW(rig.body.getRotorOutput(4), std::out_of_range);
}

TEST_F(MultirotorBodyTest, BuildsRotorsAndDragFacesFromTheAirframe) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  const MultiRotorPhysicsBody& body = rig.body;
  EXPECT_EQ(body.getName(), "MultiRotorPhysicsBody");
  EXPECT_FLOAT_EQ(body.getMass(), 1.0f);
  EXPECT_TRUE(body.getInertia().isApprox(rig.airframe->inertia));
  EXPECT_FLOAT_EQ(body.getRestitution(), 0.55f);
  EXPECT_FLOAT_EQ(body.getFriction(), 0.5f);
  EXPECT_EQ(rig.api.getParent(), &rig.body);

  ASSERT_EQ(body.forcePointCount(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    const Rotor& rotor = body.getRotor(i);
    EXPECT_EQ(rotor.getId(), static_cast<int>(i));
    EXPECT_EQ(rotor.getPosition(), rig.airframe->rotor_poses[i].position);
    EXPECT_EQ(rotor.getTurningDirection(), rig.airframe->rotor_poses[i].direction);
    // Rotors carry no drag of their own; the propellers' share is added to the six faces' factors
    // below.
    EXPECT_EQ(rotor.getDragFactor(), 0);
  }
  EXPECT_THROW(body.getForcePoint(4), std::out_of_range);

  const double pi_d_h_n = M_PI * 0.2286 * 0.01 * 4;
  // The 0.11 by 0.04 m side plus 0.0287 m^2 for four propellers 0.01 m thick, times the drag
  // coefficient and one half, gives about 0.0054.
  const double factor_x = (0.11 * 0.04 + pi_d_h_n) * 0.325 * 0.5;
  const double factor_y = (0.18 * 0.04 + pi_d_h_n) * 0.325 * 0.5;
  const double factor_z = (0.18 * 0.11 + M_PI * 0.2286 * 0.2286 * 4) * 0.325 * 0.5;
  struct Face {
    Vec3f position;
    Vec3f normal;
    double factor;
  };
  // The order matters: tests above read face 0 as the top and face 1 as the bottom. Each face lies
  // half a box side from the centre along its normal.
  const Face faces[] = {{Vec3f(0, 0, -0.02f), Vec3f(0, 0, -1), factor_z},
                        {Vec3f(0, 0, 0.02f), Vec3f(0, 0, 1), factor_z},
                        {Vec3f(0, -0.055f, 0), Vec3f(0, -1, 0), factor_y},
                        {Vec3f(0, 0.055f, 0), Vec3f(0, 1, 0), factor_y},
                        {Vec3f(-0.09f, 0, 0), Vec3f(-1, 0, 0), factor_x},
                        {Vec3f(0.09f, 0, 0), Vec3f(1, 0, 0), factor_x}};
  ASSERT_EQ(body.dragFaceCount(), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_TRUE(body.getDragFace(i).getPosition().isApprox(faces[i].position)) << "face " << i;
    EXPECT_EQ(body.getDragFace(i).getNormal(), faces[i].normal) << "face " << i;
    EXPECT_NEAR(body.getDragFace(i).getDragFactor(), faces[i].factor, 1e-7) << "face " << i;
  }
  EXPECT_THROW(body.getDragFace(6), std::out_of_range);
}

// The body's step reads its drag faces' shapes from a copy of its own; the drag must be, to the
// bit, what the face objects give (a body that keeps no copy is read face by face).
TEST_F(MultirotorBodyTest, DragFromTheKeptShapesIsTheFacesOwnDrag) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  Kinematics kinematics;
  EnvironmentModel environment(testing::homeAt(testing::defaultOrigin()));
  // This twin has the same mass and air but keeps no shape copy, so getDragForceTorque has to read
  // its face objects.
  testing::TestRigidBody faces_only(1, rig.airframe->inertia, &kinematics, &environment);
  for (unsigned i = 0; i < rig.body.dragFaceCount(); ++i) {
    const ForcePoint& face = rig.body.getDragFace(i);
    faces_only.drag_faces.emplace_back(face.getPosition(), face.getNormal(), face.getDragFactor());
  }
  ASSERT_EQ(faces_only.dragFaceShapes(), nullptr);
  ASSERT_EQ(rig.body.dragFaceShapeCount(), rig.body.dragFaceCount());
  ASSERT_EQ(environment.getState().air_density, rig.environment.getState().air_density);

  struct Motion {
    Quatf orientation;
    Vec3f linear_velocity;
    Vec3f angular_velocity;
    Vec3f wind;
  };
  const Quatf tilted(Eigen::AngleAxisf(0.4f, Vec3f(0.3f, -0.8f, 0.52f).normalized()));
  // Straight descent, a slip with spin, a tilted body in wind, and one where the body's own 0.05
  // m/s is under the drag threshold and wind and spin supply the airflow.
  const Motion motions[] = {
      {Quatf::Identity(), Vec3f(0, 0, 3), Vec3f::Zero(), Vec3f::Zero()},
      {Quatf::Identity(), Vec3f(-4, 2.5f, -1), Vec3f(0.2f, -1.5f, 3), Vec3f::Zero()},
      {tilted, Vec3f(7, -3, 0.4f), Vec3f(-2, 0.5f, 1), Vec3f(1.5f, -2, 0)},
      {tilted.conjugate(), Vec3f(0.05f, 0, 0), Vec3f(0, 0, 40), Vec3f(-6, 0, 0.5f)},
  };
  for (const Motion& m : motions) {
    const ForceTorque kept =
        getDragForceTorque(rig.body, m.orientation, m.linear_velocity, m.angular_velocity, m.wind);
    const ForceTorque faces = getDragForceTorque(faces_only, m.orientation, m.linear_velocity,
                                                 m.angular_velocity, m.wind);
    // Two zero forces would also compare equal, so each motion has to produce drag.
    EXPECT_NE(faces.force, Vec3f::Zero()) << m.linear_velocity.transpose();
    EXPECT_EQ(kept.force, faces.force) << m.linear_velocity.transpose();
    EXPECT_EQ(kept.torque, faces.torque) << m.linear_velocity.transpose();
  }
}

// The drag faces compute nothing and are stepped only on the body's first update after a reset,
// which is what their own ordering checks need: a face never stepped would report its second
// reset as an error.
TEST_F(MultirotorBodyTest, ResetsBetweenStepsKeepTheFacesOrderingChecksQuiet) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  rig.startWorld();
  for (int round = 0; round < 3; ++round) {
    // Rounds take one, two and three steps: the first resets right after the update that steps the
    // faces, the others after updates that skip them.
    for (int step = 0; step < 1 + round; ++step) {
      clock_->step();
      rig.step();
    }
    EXPECT_NO_THROW(rig.stepper.reset()) << "round " << round;
  }
}

TEST_F(MultirotorBodyTest, StepsSensorsBeforeTheApiAndResetsThemWithTheBody) {
  auto factory = std::make_shared<testing::ProbeSensorFactory>();
  VehicleSettings vehicle;
  vehicle.sensors = testing::sensorMap({{"imu", SensorKind::Imu}});
  MultirotorRig rig(std::make_unique<TestAirframe>(setupFrameGenericQuad, factory),
                    testing::defaultOrigin(), vehicle);
  auto* probe =
      static_cast<testing::ProbeSensor*>(rig.airframe->sensors.getByKind(SensorKind::Imu, 0));
  EXPECT_EQ(probe->initialized_kinematics, &rig.kinematics);
  EXPECT_EQ(probe->initialized_environment, &rig.environment);

  std::vector<std::string>& events = *factory->events;
  rig.api.on_update = [&events] {
    events.push_back("api update");
  };
  rig.startWorld();
  rig.steps(2);
  // The single reset comes from startWorld. In each step the sensor runs first, so the API can act
  // on readings of the same step.
  EXPECT_THAT(events,
              ElementsAre("imu reset", "imu update", "api update", "imu update", "api update"));
}

TEST_F(MultirotorBodyTest, ReportShowsKinematicsSensorsAndEachRotor) {
  auto factory = std::make_shared<testing::ProbeSensorFactory>();
  VehicleSettings vehicle;
  vehicle.sensors = testing::sensorMap({{"imu", SensorKind::Imu}});
  MultirotorRig rig(std::make_unique<TestAirframe>(setupFrameGenericQuad, factory),
                    testing::defaultOrigin(), vehicle);
  rig.startWorld();
  ReportWriter writer;
  rig.body.writeReport(writer);
  const std::string report = writer.getOutput();
  const std::string block = "\nRotor: %d\n" + std::string(20, '_') + "\nDir: ";
  std::string expected_start = "\nKinematics\nProbe: imu\n";
  EXPECT_EQ(report.substr(0, expected_start.size()), expected_start);
  size_t at = expected_start.size();
  for (int i = 0; i < 4; ++i) {
    std::ostringstream heading;
    heading << "\nRotor: " << i << "\n" << std::string(20, '_') << "\nDir: ";
    // Each search starts after the previous hit, so the headings must come in ascending order and
    // not merely exist.
    const size_t found = report.find(heading.str(), at);
    ASSERT_NE(found, std::string::npos) << "rotor " << i;
    at = found + 1;
  }
  EXPECT_EQ(report.find("Rotor: 4"), std::string::npos);
}

TEST_F(MultirotorBodyTest, RejectsInconsistentAirframesAndMissingParts) {
  Kinematics kinematics;
  EnvironmentModel environment(testing::homeAt(testing::defaultOrigin()));
  FixedActuationApi api;
  TestAirframe airframe;
  airframe.initialize(VehicleSettings());
  // The count stays 4 while one pose is gone. Each rotor is built from the pose of its own index,
  // so the two have to agree.
  airframe.rotor_poses.pop_back();
  EXPECT_THAT(
      [&] {
        MultiRotorPhysicsBody(&airframe, &api, &kinematics, &environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("rotor count 4 but 3 rotor poses")));
  EXPECT_THAT(
      [&] {
        MultiRotorPhysicsBody(nullptr, &api, &kinematics, &environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("got a null pointer")));
  EXPECT_THAT(
      [&] {
        MultiRotorPhysicsBody(&airframe, nullptr, &kinematics, &environment);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("got a null pointer")));
}

// Another thread reads the rotor outputs while the physics thread rewrites them: every copy is
// one whole output, its thrust and speed from the same filtered control, and a copy of all the
// rotors has them all from one step (each step gives every rotor the same control).
TEST_F(MultirotorBodyTest, RotorOutputsAreReadAsWholeCopies) {
  MultirotorRig rig(std::make_unique<TestAirframe>());
  rig.startWorld();
  const RotorSpec& spec = rig.airframe->rotor_params;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> mixed{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    const auto whole = [&](const RotorPhysicsOutput& out) {
      // Recomputes thrust and speed from the copy's own control and compares them exactly, which
      // requires the same float arithmetic as the rotor's. A half-written copy would pair an old
      // thrust with a new control.
      const float c = out.control_signal_filtered;
      return out.thrust == c * spec.max_thrust && out.speed == std::sqrt(c * spec.max_speed_square);
    };
    std::vector<RotorPhysicsOutput> all;
    while (!done.load()) {
      if (!whole(rig.body.getRotorOutput(1)))
        ++torn;
      rig.body.getRotorOutputs(all);
      if (all.size() != static_cast<size_t>(kRotors)) {
        ++mixed;
      } else {
        for (const RotorPhysicsOutput& out : all) {
          torn += whole(out) ? 0 : 1;
          // Comparing with rotor 0 works because every rotor gets the same control and lag, so
          // within one step their filtered values are equal.
          mixed += out.control_signal_filtered == all[0].control_signal_filtered ? 0 : 1;
        }
      }
      ++reads;
    }
  });
  for (int i = 0; i < 3000; ++i) {
    // Cycles through 0, 1/6 and so on up to 1, so the filtered control keeps changing and a mix of
    // two steps shows.
    rig.api.setAll(kRotors, static_cast<float>((i % 7) / 6.0));
    rig.step();
  }
  // The reader may be slow to start; waiting for 100 rounds keeps a zero count from meaning that
  // nothing was read.
  while (reads.load() < 100) {
    std::this_thread::yield();
  }
  done = true;
  // The join comes before the counters are judged and before the rig, which the reader uses, is
  // destroyed.
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace qalt
