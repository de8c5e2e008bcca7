/*
 * Measures distance by tracing one line along the sensor's forward axis, from NED metres into
 * engine units and back. The base class supplies the spec and calls for a ray length with the
 * sensor's world pose.
 */
#include "corelib/sensors/traced_distance_sensor.h"

#include <utility>

#include "corelib/physics/frame_transforms.h"

namespace qalt {

// The transform is copied while the tracer is kept by reference.
TracedDistanceSensor::TracedDistanceSensor(const SensorSettings& settings,
                                           const std::string& simmode_name,
                                           const WorldTracer& tracer, WorldActorId vehicle_actor,
                                           const NedEngineTransform& ned_transform)
    : DistanceSensor(settings, simmode_name),
      tracer_(tracer),
      vehicle_actor_(vehicle_actor),
      ned_transform_(ned_transform) {}

TracedDistanceSensor::TracedDistanceSensor(std::string sensor_name, const DistanceSensorSpec& spec,
                                           const WorldTracer& tracer, WorldActorId vehicle_actor,
                                           const NedEngineTransform& ned_transform)
    : DistanceSensor(std::move(sensor_name), spec),
      tracer_(tracer),
      vehicle_actor_(vehicle_actor),
      ned_transform_(ned_transform) {}

float TracedDistanceSensor::getRayLength(const Pose3D& sensor_world_pose) {
  const float max_distance = getSpec().max_distance;
  const Vec3f direction = bodyToWorldFrame(Vec3f::UnitX(), sensor_world_pose.orientation);
  // With an identity orientation at (0, 0, -2) and a maximum of 40 m, the segment ends at (40, 0,
  // -2).
  const Vec3f end = sensor_world_pose.position + direction * max_distance;
  TraceHitRecord hit;
  if (!tracer_.lineTraceSingle(
          vehicle_actor_, ned_transform_.toEngineUnits(sensor_world_pose.position),
          ned_transform_.toEngineUnits(end), &hit, vehicle_actor_, kVisibilityTraceChannel)) {
    // A miss leaves hit.distance at 0, which would read as an obstacle touching the sensor, so the
    // full range is returned instead.
    return max_distance;
  }
  // The engine reports lengths in its own units: the world's scale, not a fixed centimetre.
  return ned_transform_.toMeters(hit.distance);
}

}  // namespace qalt
