#include "Source/World/world_extents.h"

#include <algorithm>
#include <limits>

#include "Source/ned_helpers.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/logger.h"
#include "engine/framework/actor.h"
#include "engine/framework/world.h"

namespace qalt {

namespace {

// Larger than any level's geometry: what a sky sphere or a backdrop measures.
constexpr float kGiganticHalfExtent = 20000;

}  // namespace

std::vector<GeoPoint> computeWorldExtents(const engine::UWorld& world,
                                          const GlobalNedTransform& ned, const GeoOrigin& origin) {
  constexpr float kMax = std::numeric_limits<float>::max();
  engine::FVector min(kMax, kMax, kMax);
  engine::FVector max(-kMax, -kMax, -kMax);
  for (const engine::AActor* actor : world.GetActors()) {
    // An actor without geometry (game mode, controller, light) has no bounds; a zero box at
    // the engine origin would drag every level's box out to the origin.
    const engine::FBox bounds =
        actor->GetComponentsBoundingBox(/*non_colliding=*/true,
                                        /*include_from_child_actors=*/false);
    if (!bounds.IsValid)
      continue;
    const engine::FVector centre = bounds.GetCenter();
    const engine::FVector half_extent = bounds.GetExtent();
    if (half_extent.X > kGiganticHalfExtent) {
      common_utils::Utils::logMessage(
          "In world bounds calculation, skipping gigantic object: " + actor->GetFullName(), -1);
      continue;
    }
    min = engine::FVector(std::min(min.X, centre.X - half_extent.X),
                          std::min(min.Y, centre.Y - half_extent.Y),
                          std::min(min.Z, centre.Z - half_extent.Z));
    max = engine::FVector(std::max(max.X, centre.X + half_extent.X),
                          std::max(max.Y, centre.Y + half_extent.Y),
                          std::max(max.Z, centre.Z + half_extent.Z));
  }
  return {nedToGeoPoint(ned.toGlobalNed(min), origin), nedToGeoPoint(ned.toGlobalNed(max), origin)};
}

void logWorldExtents(const GeoPoint& min, const GeoPoint& max) {
  common_utils::Utils::logMessage(
      "Extent min: " + geoPointToString(min) + ".  Max: " + geoPointToString(max), 0);
}

}  // namespace qalt
