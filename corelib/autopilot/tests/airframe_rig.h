#pragma once

// One connector airframe without a multirotor body: its sensors over ground truth the test
// holds, and the connector it makes, stepped on a steppable clock as the physics thread would.

#include <memory>
#include <string>

#include "corelib/autopilot/tests/px4_test_rig.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt::testing {

template <typename Airframe, typename Api>
class AirframeRig {
 public:
  // `without` names a default sensor left out ("gps"); `extra` sensors join the set.
  AirframeRig(const MavLinkConnectionSettings& settings, const std::string& without = "",
              std::vector<std::pair<SimSensor*, SensorKind>> extra = {})
      : vehicle_("Vehicle", "Connector") {
    getGlobalClock(clock);
    createDefaultSensorSettings("Multirotor", vehicle_.sensors);
    vehicle_.sensors.erase(without);
    airframe = std::make_unique<Airframe>(settings, std::make_shared<SensorBuilder>());
    airframe->initialize(vehicle_);
    for (const auto& [sensor, kind] : extra) {
      airframe->sensors.insert(sensor, kind);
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
    api.reset(static_cast<Api*>(made.release()));
    api->reset();
  }

  // One physics step: the clock, the sensors, then the connector.
  void step() {
    clock->step();
    airframe->sensors.update();
    api->update();
  }

  std::shared_ptr<SteppableClock> clock = std::make_shared<SteppableClock>(0.003);
  Kinematics kinematics;
  EnvironmentModel environment{px4HomeEnvironment()};
  std::unique_ptr<Airframe> airframe;
  std::unique_ptr<Api> api;

 private:
  VehicleSettings vehicle_;
};

}  // namespace qalt::testing
