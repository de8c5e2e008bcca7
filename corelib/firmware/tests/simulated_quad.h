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

// A steppable clock that waits, before each step, for the threads that follow it: a follower
// (a thread inside a `FollowScope`, such as one running a flight command) must have read the
// time of the last step twice, which it does only between two pieces of its own work. A busy
// machine then slows the simulation down instead of making the follower miss control periods.
// A follower that does not read the clock for a second (it waits on something else, such as
// the world's lock) lets the step go on, so nothing can hang on it.
class FollowedClock : public SteppableClock {
 public:
  explicit FollowedClock(TimeDeltaSec step) : SteppableClock(step) {}

  TimePointNs nowNanos() const override {
    const TimePointNs now = SteppableClock::nowNanos();
    if (Follower* follower = currentFollower()) {
      if (follower->seen.load() == now) {
        follower->reads.fetch_add(1);
      } else {
        follower->reads.store(1);
        follower->seen.store(now);
      }
      if (stepper_waiting_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);
        followed_.notify_all();
      }
    }
    return now;
  }

  TimePointNs step() override {
    waitForFollowers();
    return SteppableClock::step();
  }

  struct Follower {
    std::atomic<TimePointNs> seen{0};
    std::atomic<int> reads{0};
  };

  void follow(Follower* follower) {
    std::lock_guard<std::mutex> lock(mutex_);
    followers_.push_back(follower);
    currentFollower() = follower;
  }
  void unfollow(Follower* follower) {
    std::lock_guard<std::mutex> lock(mutex_);
    followers_.erase(std::remove(followers_.begin(), followers_.end(), follower), followers_.end());
    currentFollower() = nullptr;
    followed_.notify_all();
  }

 private:
  static Follower*& currentFollower() {
    thread_local Follower* follower = nullptr;
    return follower;
  }

  void waitForFollowers() {
    const TimePointNs now = SteppableClock::nowNanos();
    std::unique_lock<std::mutex> lock(mutex_);
    stepper_waiting_.store(true);
    followed_.wait_for(lock, std::chrono::seconds(1), [&] {
      return std::all_of(followers_.begin(), followers_.end(), [now](const Follower* follower) {
        return follower->seen.load() == now && follower->reads.load() >= 2;
      });
    });
    stepper_waiting_.store(false);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable followed_;
  std::atomic<bool> stepper_waiting_{false};
  std::vector<Follower*> followers_;
};

// Installs the followed global clock (3 ms per step) once per process and returns it. Call
// before any vehicle or world is built.
inline FollowedClock& installSteppableClock() {
  static const std::shared_ptr<FollowedClock> clock = [] {
    auto made = std::make_shared<FollowedClock>(kPhysicsStepSec);
    getGlobalClock(made);
    return made;
  }();
  return *clock;
}

// While it lives, the calling thread is a follower of the global clock.
class FollowScope {
 public:
  FollowScope() { installSteppableClock().follow(&follower_); }
  ~FollowScope() { installSteppableClock().unfollow(&follower_); }
  FollowScope(const FollowScope&) = delete;
  FollowScope& operator=(const FollowScope&) = delete;

 private:
  FollowedClock::Follower follower_;
};

inline double simNowSec() {
  return static_cast<double>(getGlobalClock()->nowNanos()) * 1e-9;
}

// Spins (yielding) until `seconds` of simulated time have passed; the world's thread steps it.
inline void waitSimSeconds(double seconds) {
  const double until = simNowSec() + seconds;
  while (simNowSec() < until) {
    std::this_thread::yield();
  }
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

  void update() override {
    SteppedObject::update();
    const BodyKinematics state = kinematics_.getState();
    reportGroundContact(state);
    environment_.setPosition(state.position);
    environment_.update();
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

  std::mutex track_mutex_;
  bool recording_ = false;
  std::vector<TrackSample> track_;
};

// Vehicles side by side (5 m apart along east) in one physics world with the fast engine. The
// world's thread steps every `wall_period` of wall time, each step 3 ms of simulated time, so a
// period below 3 ms runs faster than real time (zero: as fast as it can).
class FlightWorld {
 public:
  FlightWorld(int vehicle_count, std::chrono::nanoseconds wall_period) {
    installSteppableClock();
    std::vector<SteppedObject*> members;
    for (int i = 0; i < vehicle_count; ++i) {
      vehicles_.push_back(
          std::make_unique<SimulatedQuad>("Drone" + std::to_string(i + 1), Vec3f(0, 5.0f * i, 0)));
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

 private:
  std::vector<std::unique_ptr<SimulatedQuad>> vehicles_;
  std::unique_ptr<PhysicsWorld> world_;
};

}  // namespace flight_testing
}  // namespace qalt
