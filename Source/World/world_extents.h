#pragma once

#include <vector>

#include "Source/global_ned_transform.h"
#include "corelib/foundation/geo_point.h"

namespace engine {
class UWorld;
}

namespace qalt {

// The geodetic corners of the box that holds the world's actors: the minimum corner (lower
// altitude) first, then the maximum. Each live actor with geometry contributes the bounds of
// all its components (child actors left out); an actor whose half extent along x exceeds 20000
// engine units (a sky sphere, say) is skipped with a warning to the core log naming it in full. The
// corners become global NED with `ned` and then geodetic points about `origin`. With no actor
// counted the corners stay at the largest float values. Game thread.
std::vector<GeoPoint> computeWorldExtents(const engine::UWorld& world,
                                          const GlobalNedTransform& ned, const GeoOrigin& origin);

// Logs "Extent min: <min>.  Max: <max>" to the core log (information).
void logWorldExtents(const GeoPoint& min, const GeoPoint& max);

}  // namespace qalt
