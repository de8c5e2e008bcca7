/*
 * Answers whether a straight segment is clear by turning geodetic points into engine locations and
 * running one visibility trace. Both tests share the point conversion with its range check, the
 * query parameters and the debug colours; they differ in where the segment starts and in what the
 * trace ignores. The trace reports a blocking hit, so each test returns its negation.
 */
#include "Source/World/line_of_sight.h"

#include <sstream>
#include <stdexcept>

#include "corelib/physics/ecef_home_frame.h"
#include "engine/collision/trace.h"
#include "engine/core/color.h"
#include "engine/framework/actor.h"
#include "engine/framework/debug_draw.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

namespace qalt {

namespace {

// Throws std::invalid_argument, naming the argument, for a point the tracer cannot take.
engine::FVector engineLocationOf(const GlobalNedTransform& ned, const GeoPoint& home,
                                 const GeoPoint& point, const char* argument) {
  EcefHomeFrame frame;
  geoOriginFromGeoPoint(frame, home.latitude, home.longitude, home.altitude);
  const Eigen::Vector3d position =
      geoPointToNed(frame, point.latitude, point.longitude, point.altitude);
  // Narrowed to float only once the position is relative to home. Earth-centred coordinates reach
  // about 6.4 million metres, where neighbouring floats lie 0.5 m apart; at 1000 m from home they
  // are less than 0.1 mm apart.
  const engine::FVector location = ned.fromGlobalNed(position.cast<float>());
  // Tests the converted location, since that is what the tracer receives; the same geodetic point
  // can pass or fail depending on home and `ned`.
  if (!engine::collision::IsTraceablePoint(Eigen::Vector3d(location.X, location.Y, location.Z))) {
    std::ostringstream text;
    text << argument << " (latitude " << point.latitude << ", longitude " << point.longitude
         << ", altitude " << point.altitude << ") lies at engine location (" << location.X << ", "
         << location.Y << ", " << location.Z << "), beyond the "
         << engine::collision::kMaxTraceCoordinate << " units a line of sight can be traced to";
    throw std::invalid_argument(text.str());
  }
  return location;
}

// The query every line-of-sight test shares: made once per process, as its tag is.
const engine::FCollisionQueryParams& lineOfSightParams() {
  static const engine::FCollisionQueryParams params("LineOfSight", /*trace_complex=*/true);
  return params;
}

engine::FColor lineOfSightColor(bool blocked) {
  const engine::FLinearColor color =
      blocked ? engine::FLinearColor(1, 0, 0, 0.4f) : engine::FLinearColor(0, 1, 0, 0.4f);
  return color.ToFColor(/*srgb=*/true);
}

}  // namespace

bool testLineOfSightBetweenPoints(engine::UWorld& world, const GlobalNedTransform& ned,
                                  const GeoPoint& home, const GeoPoint& point1,
                                  const GeoPoint& point2, bool show_debug_lines) {
  // Both ends are converted before anything is traced or drawn; if both are out of range, the
  // error names point1.
  const engine::FVector start = engineLocationOf(ned, home, point1, "point1");
  const engine::FVector end = engineLocationOf(ned, home, point2, "point2");
  const bool blocked =
      world.LineTraceTestByChannel(start, end, engine::ECC_Visibility, lineOfSightParams());
  if (show_debug_lines) {
    engine::DrawDebugLine(&world, start, end, lineOfSightColor(blocked), /*persistent=*/true,
                          /*lifetime=*/999999, /*depth_priority=*/0, /*thickness=*/4);
  }
  return !blocked;
}

bool testLineOfSightToPoint(const engine::AActor& pawn, const GlobalNedTransform& ned,
                            const GeoPoint& home, const GeoPoint& point, bool show_debug_lines) {
  engine::UWorld* world = pawn.GetWorld();
  if (world == nullptr)
    throw std::runtime_error("Line of sight from " + pawn.GetName() + ": the pawn is in no world");
  const engine::USceneComponent* root = pawn.GetRootComponent();
  // Already an engine location, so it needs no conversion through home and `ned` as the end point
  // does.
  const engine::FVector start = root != nullptr ? root->GetComponentLocation() : engine::FVector();
  const engine::FVector end = engineLocationOf(ned, home, point, "point");
  // A copy, not a reference: adding the pawn to the shared static parameters would make every
  // later test ignore it too.
  engine::FCollisionQueryParams params = lineOfSightParams();
  params.AddIgnoredActor(&pawn);
  const bool blocked = world->LineTraceTestByChannel(start, end, engine::ECC_Visibility, params);
  if (show_debug_lines) {
    engine::DrawDebugLine(world, start, end, lineOfSightColor(blocked), /*persistent=*/false,
                          /*lifetime=*/-1, /*depth_priority=*/0, /*thickness=*/10);
  }
  return !blocked;
}

}  // namespace qalt
