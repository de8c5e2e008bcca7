#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/multirotor_frames.h"
#include "corelib/physics/multirotor_physics_body.h"
#include "corelib/physics/physics_world.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "corelib/physics/vehicle_actuation_api.h"

namespace qalt {
namespace testing {

// A vehicle API that holds each rotor at a fixed actuation and counts its updates.
class FixedActuationApi : public VehicleActuationApi {
 public:
  explicit FixedActuationApi(std::vector<float> actuation = {})
      : actuation_(std::move(actuation)) {}

  void update() override {
    VehicleActuationApi::update();
    ++updates;
    if (on_update) {
      on_update();
    }
  }
  float getActuation(unsigned actuator_index) override {
    return actuator_index < actuation_.size() ? actuation_[actuator_index] : 0;
  }

  void setAll(unsigned count, float actuation) { actuation_.assign(count, actuation); }
  void set(std::vector<float> actuation) { actuation_ = std::move(actuation); }

  int updates = 0;
  int resets = 0;
  std::function<void()> on_update;

 protected:
  void doReset() override { ++resets; }

 private:
  std::vector<float> actuation_;
};

// Builds no sensors at all.
class NoSensorFactory : public SensorFactory {
 public:
  std::shared_ptr<SimSensor> buildSensor(const SensorSettings& /*settings*/) const override {
    return nullptr;
  }
};

// An airframe whose frame set-up and sensor builder the test chooses.
class TestAirframe : public MultirotorAirframe {
 public:
  using FrameSetup = std::function<void(MultirotorAirframe&)>;

  explicit TestAirframe(FrameSetup setup = setupFrameGenericQuad,
                        std::shared_ptr<const SensorFactory> builder = nullptr)
      : setup_(std::move(setup)),
        builder_(builder ? std::move(builder) : std::make_shared<NoSensorFactory>()) {}

  void configureFrame() override { setup_(*this); }
  const SensorFactory& getSensorBuilder() override { return *builder_; }
  std::unique_ptr<VehicleActuationApi> makeVehicleApi() override {
    return std::make_unique<FixedActuationApi>();
  }

 private:
  FrameSetup setup_;
  std::shared_ptr<const SensorFactory> builder_;
};

// The simulator's default home point (47.641468, -122.140165, 122 m).
inline GeoPoint defaultOrigin() {
  return SimulatorSettings().origin_geopoint.home_point();
}

inline LocalEnvironment homeAt(const GeoPoint& home) {
  LocalEnvironment initial;
  initial.geo_point = home;
  return initial;
}

// What the vehicle adapter does each step before the engine: the environment follows the
// body, then the body's force points (rotors, drag faces) update. Its reset resets the holders,
// the vehicle API and the body, in the adapter's order.
class MultirotorStepper : public SteppedObject {
 public:
  MultirotorStepper(MultiRotorPhysicsBody* body, VehicleActuationApi* api)
      : body_(body), api_(api) {}

  void update() override {
    SteppedObject::update();
    EnvironmentModel& environment = body_->getEnvironment();
    environment.setPosition(body_->getKinematicsHolder().getState().position);
    environment.update();
    body_->update();
  }
  void writeReport(ReportWriter& writer) override { body_->writeReport(writer); }
  RigidBody* asRigidBody() override { return body_; }
  bool stepsIndependently() const override { return true; }

 protected:
  void doReset() override {
    body_->getKinematicsHolder().reset();
    body_->getEnvironment().reset();
    api_->reset();
    body_->reset();
  }

 private:
  MultiRotorPhysicsBody* body_;
  VehicleActuationApi* api_;
};

// One multirotor with its holders, fixed-actuation API and body, stepped by a physics world with
// the fast engine (no thread). The airframe is initialised with the given vehicle record.
struct MultirotorRig {
  explicit MultirotorRig(std::unique_ptr<MultirotorAirframe> airframe_in,
                         const GeoPoint& home = defaultOrigin(),
                         const VehicleSettings& vehicle = VehicleSettings())
      : kinematics(),
        environment(homeAt(home)),
        airframe(std::move(airframe_in)),
        body(initialized(*airframe, vehicle), &api, &kinematics, &environment),
        stepper(&body, &api) {}

  static MultirotorAirframe* initialized(MultirotorAirframe& airframe,
                                         const VehicleSettings& vehicle) {
    airframe.initialize(vehicle);
    return &airframe;
  }

  // Builds the world (which resets everything); call once.
  void startWorld(uint64_t period_ns = 3000000) {
    world = std::make_unique<PhysicsWorld>(std::make_unique<FastPhysicsEngine>(),
                                           std::vector<SteppedObject*>{&stepper}, period_ns, false,
                                           false);
  }

  // One world step as the world's thread would run it. The world logs what a step throws; the
  // rig turns that log line back into an exception so a test sees it.
  void step() {
    world->lock();
    world->worldUpdateCallback(0);
    world->unlock();
    const auto messages = log.messages();
    if (!messages.empty()) {
      throw std::runtime_error(messages.front().second);
    }
  }

  void steps(int count) {
    for (int i = 0; i < count; ++i) {
      step();
    }
  }

  CapturingLogger log;
  Kinematics kinematics;
  EnvironmentModel environment;
  FixedActuationApi api;
  std::unique_ptr<MultirotorAirframe> airframe;
  MultiRotorPhysicsBody body;
  MultirotorStepper stepper;
  std::unique_ptr<PhysicsWorld> world;
};

// Several drones in one world: each a rig without a world of its own, their steppers the
// world's members in rig order.
struct MultirotorFleet {
  using AirframeMaker = std::function<std::unique_ptr<MultirotorAirframe>()>;

  MultirotorFleet(int count, const AirframeMaker& make_airframe,
                  const VehicleSettings& vehicle = VehicleSettings()) {
    for (int i = 0; i < count; ++i) {
      rigs.push_back(std::make_unique<MultirotorRig>(make_airframe(), defaultOrigin(), vehicle));
    }
  }
  // Each rig's logger restores the one installed before it, so they go last first.
  ~MultirotorFleet() {
    world.reset();
    while (!rigs.empty()) rigs.pop_back();
  }

  void startWorld(uint64_t period_ns = 3000000) {
    std::vector<SteppedObject*> members;
    for (auto& rig : rigs) members.push_back(&rig->stepper);
    world = std::make_unique<PhysicsWorld>(std::make_unique<FastPhysicsEngine>(), members,
                                           period_ns, false, false);
  }

  // As `MultirotorRig::step`; the last rig's logger catches every message.
  void step() {
    world->lock();
    world->worldUpdateCallback(0);
    world->unlock();
    const auto messages = rigs.back()->log.messages();
    if (!messages.empty()) {
      throw std::runtime_error(messages.front().second);
    }
  }

  void steps(int count) {
    for (int i = 0; i < count; ++i) {
      step();
    }
  }

  std::vector<std::unique_ptr<MultirotorRig>> rigs;
  std::unique_ptr<PhysicsWorld> world;
};

}  // namespace testing
}  // namespace qalt
