#pragma once

#include <memory>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

// The core sensor builder: makes the barometer, IMU, GPS and magnetometer from their settings
// records. Stateless. The engine side's traced builder derives from it for the distance sensor
// and the lidar.
class SensorBuilder : public SensorFactory {
 public:
  // Kinds 1 to 4; any other kind throws std::invalid_argument "Unexpected sensor type".
  std::shared_ptr<SimSensor> buildSensor(const SensorSettings& settings) const override;
};

}  // namespace qalt
