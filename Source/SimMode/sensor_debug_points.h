#pragma once

#include "corelib/foundation/value_types.h"
#include "corelib/sensors/lidar_sensor.h"

namespace qalt {

// A lidar point (metres) in the vehicle's local NED frame, for drawing: a "VehicleInertialFrame"
// point as it is, a "SensorLocalFrame" point moved by the sample's sensor pose. Throws
// std::runtime_error "Unknown requested data frame" for another frame.
Vec3f lidarPointInVehicleFrame(const Vec3f& point, DataFrameKind frame, const Pose3D& sensor_pose);

// Where a distance sensor's beam ends (local NED metres): the sensor mounted at `relative_pose`
// on a vehicle at `vehicle_pose`, its beam along its x axis for `distance_m`.
Vec3f distanceSensorBeamEnd(const Pose3D& vehicle_pose, const Pose3D& relative_pose,
                            float distance_m);

}  // namespace qalt
