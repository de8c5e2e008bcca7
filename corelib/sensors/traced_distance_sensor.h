#pragma once

#include <string>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/sensors/distance_sensor.h"
#include "corelib/sensors/ned_engine_transform.h"
#include "corelib/sensors/world_tracer.h"

namespace qalt {

// The distance sensor measured by one line trace in the engine world per sample, on the
// visibility channel, passing by the vehicle's own actor. The tracer must outlive the sensor.
class TracedDistanceSensor : public DistanceSensor {
 public:
  TracedDistanceSensor(const SensorSettings& settings, const std::string& simmode_name,
                       const WorldTracer& tracer, WorldActorId vehicle_actor,
                       const NedEngineTransform& ned_transform);
  TracedDistanceSensor(std::string sensor_name, const DistanceSensorSpec& spec,
                       const WorldTracer& tracer, WorldActorId vehicle_actor,
                       const NedEngineTransform& ned_transform);

 protected:
  float getRayLength(const Pose3D& sensor_world_pose) override;

 private:
  const WorldTracer& tracer_;
  WorldActorId vehicle_actor_;
  NedEngineTransform ned_transform_;
};

}  // namespace qalt
