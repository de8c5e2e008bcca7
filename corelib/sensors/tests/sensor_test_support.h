#pragma once

#include <memory>
#include <string>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {
namespace testing {

// A sensor settings record of the kind and name with the given JSON entry.
inline std::shared_ptr<SensorSettings> sensorRecord(SensorKind kind, const std::string& name,
                                                    const std::string& json = "{}") {
  auto record = createSensorSettings(static_cast<int>(kind), name, true);
  record->settings.loadJsonString(json);
  return record;
}

// The ground truth a sensor reads (a body's kinematics holder and environment at a home point)
// on a steppable global clock of 3 ms steps, as the physics world steps it.
struct GroundTruth {
  explicit GroundTruth(const GeoPoint& home = GeoPoint(47.641468, -122.140165, 0),
                       double step_s = 0.003)
      : clock(std::make_shared<SteppableClock>(step_s)), environment(homeOf(home)) {
    getGlobalClock(clock);
  }

  static LocalEnvironment homeOf(const GeoPoint& home) {
    LocalEnvironment initial;
    initial.geo_point = home;
    return initial;
  }

  // Hands the ground truth to the sensor and resets it.
  void attach(SimSensor& sensor) {
    sensor.initialize(&kinematics, &environment);
    sensor.reset();
  }

  // One physics step: the clock advances, the environment follows the body, the sensor updates.
  void step(SimSensor& sensor) {
    clock->step();
    environment.setPosition(kinematics.getState().position);
    environment.update();
    sensor.update();
  }

  double seconds() const { return static_cast<double>(clock->nowNanos() - start) * 1e-9; }

  std::shared_ptr<SteppableClock> clock;
  TimePointNs start = clock->nowNanos();
  Kinematics kinematics;
  EnvironmentModel environment;
};

}  // namespace testing
}  // namespace qalt
