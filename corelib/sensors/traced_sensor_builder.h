#pragma once

#include <memory>
#include <string>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/sensors/ned_engine_transform.h"
#include "corelib/sensors/sensor_builder.h"
#include "corelib/sensors/world_tracer.h"

namespace qalt {

// The sensor builder of a vehicle in the engine world: distance sensors and lidars are traced
// there against everything but the vehicle's own actor; other kinds come from SensorBuilder. The
// tracer must outlive the sensors built.
class TracedSensorBuilder : public SensorBuilder {
 public:
  // simmode_name (the settings' "SimMode") decides the default mounting of the traced sensors.
  TracedSensorBuilder(const WorldTracer& tracer, WorldActorId vehicle_actor,
                      const NedEngineTransform& ned_transform, std::string simmode_name);

  // Kind 5: a TracedDistanceSensor; kind 6: a TracedLidarSensor; others as SensorBuilder.
  std::shared_ptr<SimSensor> buildSensor(const SensorSettings& settings) const override;

 private:
  const WorldTracer& tracer_;
  WorldActorId vehicle_actor_;
  NedEngineTransform ned_transform_;
  std::string simmode_name_;
};

}  // namespace qalt
