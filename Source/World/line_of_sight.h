#pragma once

#include "Source/global_ned_transform.h"
#include "corelib/foundation/geo_point.h"

namespace engine {
class AActor;
class UWorld;
}  // namespace engine

namespace qalt {

// Line-of-sight tests between geodetic points, as the world and vehicle APIs answer them: each
// point becomes a global NED position about `home` (exact on the ellipsoid) and then an engine
// location with `ned`, so the test stays in the frame of every other NED value after the world
// origin moves. The segment is traced on the visibility channel against complex collision,
// tagged "LineOfSight". True means nothing blocks the segment. A point whose engine location the
// tracer cannot take (kMaxTraceCoordinate) is refused with std::invalid_argument naming it
// ("point1", "point2" or "point"). With `show_debug_lines` the
// segment is drawn red when blocked and green when clear. Game thread.

// Between two points; the debug line is persistent (thickness 4), kept until the persistent
// lines are flushed.
bool testLineOfSightBetweenPoints(engine::UWorld& world, const GlobalNedTransform& ned,
                                  const GeoPoint& home, const GeoPoint& point1,
                                  const GeoPoint& point2, bool show_debug_lines);

// From the pawn's location (its root; the engine origin without one) to the point, ignoring
// the pawn; the debug line lasts one frame (thickness 10). Throws std::runtime_error for a pawn
// in no world.
bool testLineOfSightToPoint(const engine::AActor& pawn, const GlobalNedTransform& ned,
                            const GeoPoint& home, const GeoPoint& point, bool show_debug_lines);

}  // namespace qalt
