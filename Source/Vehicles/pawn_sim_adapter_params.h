#pragma once

#include <string>

#include "Source/Camera/pip_camera.h"
#include "corelib/api/named_object_map.h"
#include "corelib/foundation/geo_point.h"

namespace engine {
class APawn;
class UClass;
class UObject;
}  // namespace engine

namespace qalt {

class GlobalNedTransform;
struct PawnEvents;

// What the sim mode hands a vehicle's adapter at construction. Holds pointers only: the pawn,
// its events and the sim mode's transform and classes outlive the adapter.
struct PawnSimAdapterParams {
  engine::APawn* pawn = nullptr;
  const GlobalNedTransform* global_transform = nullptr;
  PawnEvents* pawn_events = nullptr;
  NamedObjectMap<APIPCamera> cameras;  // the pawn's own, by camera name
  const engine::UClass* pip_camera_class = nullptr;
  engine::UObject* collision_display_template = nullptr;
  GeoPoint home_geo_point;
  std::string vehicle_name;
};

}  // namespace qalt
