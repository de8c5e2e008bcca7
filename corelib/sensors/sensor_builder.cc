/*
 * Maps a settings record's sensor kind to a newly made sensor, passing the whole record to that
 * sensor's constructor.
 */
#include "corelib/sensors/sensor_builder.h"

#include <stdexcept>

#include "corelib/sensors/barometer_sensor.h"
#include "corelib/sensors/gps_sensor.h"
#include "corelib/sensors/imu_sensor.h"
#include "corelib/sensors/magnetometer_sensor.h"

namespace qalt {

std::shared_ptr<SimSensor> SensorBuilder::buildSensor(const SensorSettings& settings) const {
  switch (settings.sensor_type) {
    case SensorKind::Barometer:
      return std::make_shared<BarometerSensor>(settings);
    case SensorKind::Imu:
      return std::make_shared<ImuSensor>(settings);
    case SensorKind::Gps:
      return std::make_shared<GpsSensor>(settings);
    case SensorKind::Magnetometer:
      return std::make_shared<MagnetometerSensor>(settings);
    // These kinds leave the switch and reach the throw, as does a value outside the enumeration.
    // Without a default label, compilers can warn about a kind that is not listed.
    case SensorKind::Distance:
    case SensorKind::Lidar:
      break;
  }
  throw std::invalid_argument("Unexpected sensor type");
}

}  // namespace qalt
