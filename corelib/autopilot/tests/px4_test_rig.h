#pragma once

// One PX4 vehicle without a multirotor body: the airframe's sensors over ground truth the test
// holds, the connector, and a physics world's runner that steps both on a steppable clock, as
// the physics thread would.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/autopilot/px4/px4_airframe.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/physics_world.h"
#include "corelib/sensors/distance_sensor.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt::testing {

inline const GeoPoint kPx4Home(47.641468, -122.140165, 122);

inline LocalEnvironment px4HomeEnvironment() {
  LocalEnvironment initial;
  initial.geo_point = kPx4Home;
  return initial;
}

// A range finder that always measures 7.5 m, mounted rolled by 0.3 rad.
class FixedRangeSensor : public DistanceSensor {
 public:
  FixedRangeSensor() : DistanceSensor("Distance", spec()) {}

  static DistanceSensorSpec spec() {
    DistanceSensorSpec spec;
    spec.min_distance = 0.25f;
    spec.max_distance = 30.0f;
    spec.noise_sigma = 0;
    spec.relative_pose.orientation = Quatf(0.98877108f, 0.14943813f, 0, 0);
    return spec;
  }

 protected:
  float getRayLength(const Pose3D&) override { return 7.5f; }
};

// Settings towards a peer on a loopback UDP port, without a ground-control link.
inline MavLinkConnectionSettings udpSettings(uint16_t peer_port) {
  MavLinkConnectionSettings settings;
  settings.use_serial = false;
  settings.use_tcp = false;
  settings.udp_address = "127.0.0.1";
  settings.udp_port = peer_port;
  settings.control_ip_address = "";
  return settings;
}

class Px4Rig {
 public:
  explicit Px4Rig(const MavLinkConnectionSettings& settings, bool with_distance_sensor = false)
      : vehicle_("Px4", "PX4Multirotor") {
    getGlobalClock(clock);
    createDefaultSensorSettings("Multirotor", vehicle_.sensors);
    airframe = std::make_unique<Px4Airframe>(settings, std::make_shared<SensorBuilder>());
    airframe->initialize(vehicle_);
    if (with_distance_sensor) {
      airframe->sensors.insert(&distance, SensorKind::Distance);
    }
    for (int kind = 1; kind <= 6; ++kind) {
      const auto sensor_kind = static_cast<SensorKind>(kind);
      for (uint32_t i = 0; i < airframe->sensors.countOfKind(sensor_kind); ++i) {
        airframe->sensors.getByKind(sensor_kind, i)->initialize(&kinematics, &environment);
      }
    }
    kinematics.reset();
    environment.reset();
    airframe->sensors.reset();
    std::unique_ptr<VehicleActuationApi> made = airframe->makeVehicleApi();
    api.reset(static_cast<MavLinkMultirotorApi*>(made.release()));
    api->setParent(&world);
    api->reset();
  }
  ~Px4Rig() {
    world.getRunner().stop();
    api.reset();
  }

  // One physics step: the clock, the sensors, then the connector.
  void step() {
    clock->step();
    airframe->sensors.update();
    api->update();
  }
  // Steps on the world's runner, every `period_ns` while the world is not paused.
  void startRunner(uint64_t period_ns = 50000) {
    world.getRunner().start(period_ns, [this](uint64_t) {
      step();
      return true;
    });
  }

  // Pauses the world between two steps, as the simulation's pause does.
  void pauseSimulation() {
    PeriodicRunner& runner = world.getRunner();
    std::lock_guard<std::mutex> between_steps(runner.getMutex());
    runner.pause_start = 0;
    runner.paused = true;
  }
  // Lifts that pause.
  void resumeSimulation() { world.getRunner().paused = false; }

  std::vector<std::string> drain() {
    std::vector<std::string> lines;
    api->drainStatusMessages(lines);
    return lines;
  }
  // Drains into `seen` until a line equals `text` (up to `limit`); true when it came.
  bool waitForStatus(const std::string& text, std::vector<std::string>* seen = nullptr,
                     std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : drain()) {
        if (seen != nullptr) {
          seen->push_back(line);
        }
        if (line == text) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::shared_ptr<SteppableClock> clock = std::make_shared<SteppableClock>(0.003);
  Kinematics kinematics;
  EnvironmentModel environment{px4HomeEnvironment()};
  FixedRangeSensor distance;
  std::unique_ptr<Px4Airframe> airframe;
  PhysicsWorldMembers world{nullptr};
  std::unique_ptr<MavLinkMultirotorApi> api;

 private:
  VehicleSettings vehicle_;
};

}  // namespace qalt::testing
