#pragma once

#include "corelib/autopilot/ardupilot/ardupilot_sensor_json.h"
#include "corelib/control/vehicle_api_base.h"
#include "corelib/physics/sensor_set.h"

namespace qalt {

// What the vehicle's sensors give ArduPilot this step: the global clock's time, the first IMU,
// the first GPS when the set has one, and the distances and lidar cloud meant for an outside
// controller. The remote-control record is the caller's to add. Throws the vehicle's
// VehicleControllerException when it has no IMU.
ArduPilotSensorFrame readArduPilotSensorFrame(const VehicleApiBase& vehicle,
                                              const SensorSet& sensors);

}  // namespace qalt
