/*
 * Gathers what a vehicle's sensor builder needs from its NED transform, its pawn and the simulator
 * settings.
 */
#include "Source/Vehicles/traced_sensor_factory.h"

#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world_scene.h"

namespace qalt {

std::shared_ptr<TracedSensorBuilder> makeTracedSensorFactory(const WorldTracer& tracer,
                                                             const engine::APawn* pawn,
                                                             const GlobalNedTransform& ned) {
  const engine::FVector& offset = ned.getLocalOffset();
  // The frame takes just the scale and the local offset, copied by value and narrowed to float, so
  // it keeps no reference to `ned`.
  const NedEngineTransform frame(ned.getWorldToMetersScale(),
                                 Vec3f(static_cast<float>(offset.X), static_cast<float>(offset.Y),
                                       static_cast<float>(offset.Z)));
  return std::make_shared<TracedSensorBuilder>(tracer, engine::FWorldCollisionScene::IdOf(pawn),
                                               frame, getSettings().simmode_name);
}

}  // namespace qalt
