#pragma once

#include <memory>

#include "Source/global_ned_transform.h"
#include "corelib/sensors/traced_sensor_builder.h"

namespace engine {
class APawn;
}  // namespace engine

namespace qalt {

// The sensor builder of a vehicle: its distance sensors and lidars trace `tracer` past the
// vehicle's own pawn, in the vehicle's NED frame; other kinds are built as usual. The tracer must
// outlive the sensors built.
std::shared_ptr<TracedSensorBuilder> makeTracedSensorFactory(const WorldTracer& tracer,
                                                             const engine::APawn* pawn,
                                                             const GlobalNedTransform& ned);

}  // namespace qalt
