#pragma once

// A small world of simulated simple-flight quadrotors for whole-vehicle tests and benchmarks:
// the fast physics engine, the generic quad with the default sensors, the firmware and its
// vehicle API, a flat ground at z = 0 (NED) and the physics world's own thread stepping a
// steppable global clock. Header-only so that the benchmarks can use it too.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corelib/firmware/simple_flight_airframe.h"
#include "corelib/firmware/simple_flight_vehicle_api.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/collision_info.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/multirotor_physics_body.h"
#include "corelib/physics/physics_world.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt {
namespace flight_testing {

// One physics step of simulated time.
constexpr double kPhysicsStepSec = 0.003;

// Installs the steppable global clock (3 ms per step) once per process and returns it. Call
// before any vehicle or world is built.
inline SteppableClock& installSteppableClock() {
  static const std::shared_ptr<SteppableClock> clock = [] {
    auto made = std::make_shared<SteppableClock>(kPhysicsStepSec);
    getGlobalClock(made);
    return made;
  }();
  return *clock;
}

inline double simNowSec() {
  return static_cast<double>(getGlobalClock()->nowNanos()) * 1e-9;
}

// Sleeps until `seconds` of simulated time have passed; the world's thread steps the clock.
inline void waitSimSeconds(double seconds) {
  getGlobalClock()->waitUntil(getGlobalClock()->nowNanos() +
                              static_cast<TimePointNs>(seconds * 1e9));
}

// One position sample of the flight recorder.
struct TrackSample {
  double time_sec;
  Vec3f position;
};

// One vehicle as a member of the physics world. Per step it does what the engine side's vehicle
// adapter does: it reports ground contact to the body, moves the environment to the vehicle and
// updates the body (rotor forces); the engine then integrates the body, which runs the sensors
// and the vehicle API.
class SimulatedQuad : public SteppedObject {
 public:
  SimulatedQuad(const std::string& name, const Vec3f& start_ned)
      : vehicle_(name, kVehicleTypeSimpleFlight),
        kinematics_(initialKinematics(start_ned)),
        environment_(initialEnvironment(start_ned)) {
    setName(name);
    createDefaultSensorSettings("Multirotor", vehicle_.sensors);
    airframe_ = std::make_unique<SimpleFlightAirframe>(vehicle_, std::make_shared<SensorBuilder>());
    airframe_->initialize(vehicle_);
    api_ = airframe_->makeSimpleFlightApi();
    api_->setSimulatedGroundTruth(&kinematics_, &environment_);
    body_ = std::make_unique<MultiRotorPhysicsBody>(airframe_.get(), api_.get(), &kinematics_,
                                                    &environment_);
  }

  RigidBody* asRigidBody() override { return body_.get(); }
  // Whether the world may step it beside others at once, with its body, as the engine side's
  // adapter of a simple-flight drone does; off by default. Set before the world is made.
  bool stepsIndependently() const override { return independent_; }
  void setStepsIndependently(bool independent) {
    independent_ = independent;
    body_->setStepsIndependently(independent);
  }
  // As the engine side's adapter does: the commands wait for their periods in the world's gate.
  void setStepGate(std::shared_ptr<StepGate> gate) override { api_->setStepGate(std::move(gate)); }

  void update() override {
    SteppedObject::update();
    const BodyKinematics state = kinematics_.getState();
    reportGroundContact(state);
    environment_.moveTo(state.position);
    body_->update();
    std::lock_guard<std::mutex> guard(track_mutex_);
    if (recording_) {
      track_.push_back({simNowSec(), state.position});
    }
  }

  SimpleFlightVehicleApi& api() { return *api_; }
  const Kinematics& kinematics() const { return kinematics_; }
  Vec3f position() const { return kinematics_.getState().position; }

  // The flight recorder: one sample per step between `startTrack` and `stopTrack`.
  void startTrack() {
    std::lock_guard<std::mutex> guard(track_mutex_);
    track_.clear();
    recording_ = true;
  }
  std::vector<TrackSample> stopTrack() {
    std::lock_guard<std::mutex> guard(track_mutex_);
    recording_ = false;
    return std::move(track_);
  }

 protected:
  void doReset() override {
    kinematics_.reset();
    body_->reset();
    api_->reset();
    ground_contacts_ = 0;
  }

 private:
  static BodyKinematics initialKinematics(const Vec3f& start_ned) {
    BodyKinematics initial;
    initial.position = start_ned;
    return initial;
  }

  static LocalEnvironment initialEnvironment(const Vec3f& start_ned) {
    LocalEnvironment initial;
    initial.position = start_ned;
    initial.geo_point = GeoPoint(47.641468, -122.140165, 122);
    return initial;
  }

  // The ground is the plane z = 0; a vehicle below it has hit it where it stands.
  void reportGroundContact(const BodyKinematics& state) {
    if (state.position.z() <= 0) {
      return;
    }
    CollisionInfo info;
    info.has_collided = true;
    info.normal = Vec3f(0, 0, -1);
    info.impact_point = Vec3f(state.position.x(), state.position.y(), 0);
    info.position = info.impact_point;
    info.penetration_depth = state.position.z();
    info.time_stamp = getGlobalClock()->nowNanos();
    info.collision_count = ++ground_contacts_;
    info.object_name = "Ground";
    body_->setCollisionInfo(info);
  }

  VehicleSettings vehicle_;
  Kinematics kinematics_;
  EnvironmentModel environment_;
  std::unique_ptr<SimpleFlightAirframe> airframe_;
  std::unique_ptr<SimpleFlightVehicleApi> api_;
  std::unique_ptr<MultiRotorPhysicsBody> body_;
  int32_t ground_contacts_ = 0;
  bool independent_ = false;

  std::mutex track_mutex_;
  bool recording_ = false;
  std::vector<TrackSample> track_;
};

// Vehicles side by side (5 m apart along east) in one physics world with the fast engine. The
// world's thread steps every `wall_period` of wall time, each step 3 ms of simulated time, so a
// period below 3 ms runs faster than real time (zero: as fast as it can). With `independent`, each
// vehicle steps with its body on the world's stepping threads, as simple-flight drones do in the
// process.
class FlightWorld {
 public:
  FlightWorld(int vehicle_count, std::chrono::nanoseconds wall_period, bool independent = false) {
    installSteppableClock();
    std::vector<SteppedObject*> members;
    for (int i = 0; i < vehicle_count; ++i) {
      vehicles_.push_back(
          std::make_unique<SimulatedQuad>("Drone" + std::to_string(i + 1), Vec3f(0, 5.0f * i, 0)));
      vehicles_.back()->setStepsIndependently(independent);
      members.push_back(vehicles_.back().get());
    }
    // At least 1 ns: the runner's period must be positive.
    const uint64_t period_ns = std::max<uint64_t>(1, static_cast<uint64_t>(wall_period.count()));
    world_ = std::make_unique<PhysicsWorld>(std::make_unique<FastPhysicsEngine>(), members,
                                            period_ns, false, true);
  }

  // Stops the world's thread before the vehicles go.
  ~FlightWorld() { world_.reset(); }

  SimulatedQuad& vehicle(int index) { return *vehicles_.at(static_cast<size_t>(index)); }
  int vehicleCount() const { return static_cast<int>(vehicles_.size()); }
  PhysicsWorld& world() { return *world_; }

  // Every vehicle armed and taken off to 20 m under API control, `batch` side by side at a time,
  // while the world's own thread steps (each take-off waits on the steps).
  void takeOffAll(int batch = 64) {
    for (int first = 0; first < vehicleCount(); first += batch) {
      std::vector<std::thread> pilots;
      for (int i = first; i < std::min(vehicleCount(), first + batch); ++i)
        pilots.emplace_back([this, i] {
          SimpleFlightVehicleApi& api = vehicle(i).api();
          api.enableApiControl(true);
          api.armDisarm(true);
          api.takeoff(20);
        });
      for (auto& pilot : pilots) pilot.join();
    }
  }

 private:
  std::vector<std::unique_ptr<SimulatedQuad>> vehicles_;
  std::unique_ptr<PhysicsWorld> world_;
};

}  // namespace flight_testing
}  // namespace qalt
