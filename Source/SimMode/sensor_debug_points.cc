/*
 * Two stateless helpers place sensor readings in the vehicle's local NED frame, turning each
 * offset by a pose's orientation before adding positions.
 */
#include "Source/SimMode/sensor_debug_points.h"

#include <stdexcept>

#include "corelib/physics/frame_transforms.h"

namespace qalt {

Vec3f lidarPointInVehicleFrame(const Vec3f& point, DataFrameKind frame, const Pose3D& sensor_pose) {
  switch (frame) {
    case DataFrameKind::kVehicleInertialFrame:
      return point;
    case DataFrameKind::kSensorLocalFrame:
      return bodyToWorldFrame(point, sensor_pose.orientation) + sensor_pose.position;
  }
  throw std::runtime_error("Unknown requested data frame");
}

Vec3f distanceSensorBeamEnd(const Pose3D& vehicle_pose, const Pose3D& relative_pose,
                            float distance_m) {
  // The mount's rotation applies first, then the vehicle's. With both unrotated, a vehicle at x =
  // 10, a mount at x = 1 and a distance of 5 end the beam at x = 16.
  const Quatf beam_orientation =
      (vehicle_pose.orientation * relative_pose.orientation).normalized();
  return vehicle_pose.position +
         bodyToWorldFrame(relative_pose.position, vehicle_pose.orientation) +
         distance_m * bodyToWorldFrame(Vec3f::UnitX(), beam_orientation);
}

}  // namespace qalt
