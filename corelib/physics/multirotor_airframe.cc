#include "corelib/physics/multirotor_airframe.h"

namespace qalt {

void MultirotorAirframe::initialize(const VehicleSettings& vehicle) {
  // The set lets go of its pointers before the storage releases the sensors.
  sensors.clear();
  sensor_storage.clear();
  configureFrame();
  getSensorBuilder().createSensorsFromSettings(vehicle.sensors, sensors, sensor_storage);
}

}  // namespace qalt
