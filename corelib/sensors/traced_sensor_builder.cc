/*
 * Chooses the sensor class from the kind in the settings, giving the traced kinds the tracer,
 * vehicle actor and transform stored at construction. One builder can make several sensors, since
 * building changes nothing in it.
 */
#include "corelib/sensors/traced_sensor_builder.h"

#include <utility>

#include "corelib/sensors/traced_distance_sensor.h"
#include "corelib/sensors/traced_lidar_sensor.h"

namespace qalt {

TracedSensorBuilder::TracedSensorBuilder(const WorldTracer& tracer, WorldActorId vehicle_actor,
                                         const NedEngineTransform& ned_transform,
                                         std::string simmode_name)
    : tracer_(tracer),
      vehicle_actor_(vehicle_actor),
      ned_transform_(ned_transform),
      simmode_name_(std::move(simmode_name)) {}

std::shared_ptr<SimSensor> TracedSensorBuilder::buildSensor(const SensorSettings& settings) const {
  switch (settings.sensor_type) {
    case SensorKind::Distance:
      return std::make_shared<TracedDistanceSensor>(settings, simmode_name_, tracer_,
                                                    vehicle_actor_, ned_transform_);
    case SensorKind::Lidar:
      return std::make_shared<TracedLidarSensor>(settings, simmode_name_, tracer_, vehicle_actor_,
                                                 ned_transform_);
    default:
      // The qualified name calls the base version directly; an unqualified call would dispatch
      // back here and recurse without end.
      return SensorBuilder::buildSensor(settings);
  }
}

}  // namespace qalt
