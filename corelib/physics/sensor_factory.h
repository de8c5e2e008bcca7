#pragma once

#include <memory>
#include <vector>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sensor_set.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

// The owning list of a vehicle's sensors; the vehicle's `SensorSet` holds the same sensors
// without owning them.
using SensorStorage = std::vector<std::shared_ptr<SimSensor>>;

// What an airframe or a car API needs of a sensor builder: a sensor made from one settings record,
// and a vehicle's sensors made from its sensor map. The sensor models live above this layer; the
// builder that makes them (`SensorBuilder`) and the engine side's traced builder implement this.
class SensorFactory {
 public:
  virtual ~SensorFactory() = default;

  // A new sensor owned by the result. Throws std::invalid_argument "Unexpected sensor type" for a
  // kind the builder does not make; a parameter of the wrong JSON type raises its type error.
  virtual std::shared_ptr<SimSensor> buildSensor(const SensorSettings& settings) const = 0;

  // For each enabled record of the map, in name order: builds the sensor, appends it to storage
  // and inserts it into the set under the record's kind. A build error propagates, leaving the
  // sensors built so far in storage and set.
  virtual void createSensorsFromSettings(const SensorSettingsMap& sensor_map, SensorSet& sensors,
                                         SensorStorage& storage) const;
};

// The vehicle sensor set-up shared by the airframes and the car API: empties set and storage,
// builds the map's sensors, then hands each the vehicle's ground truth (`initialize`).
void setUpVehicleSensors(const SensorFactory& factory, const SensorSettingsMap& sensor_map,
                         SensorSet& sensors, SensorStorage& storage, const Kinematics* kinematics,
                         const EnvironmentModel* environment);

}  // namespace qalt
