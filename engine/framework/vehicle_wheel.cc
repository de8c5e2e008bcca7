/*
 * Registers the wheel settings class with the engine's object system under its script-facing name.
 */
#include "engine/framework/vehicle_wheel.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UVehicleWheel, "VehicleWheel", "Engine", [](UClass&) {})

}  // namespace engine
