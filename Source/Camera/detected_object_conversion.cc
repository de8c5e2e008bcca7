/*
 * Turns one detection from engine units and axes into the record that the world API hands out. The
 * actor's place goes through the global NED transform and on to a geodetic point about home, while
 * the box and pose, already in the camera's frame, need the relative conversion alone.
 */
#include "Source/Camera/detected_object_conversion.h"

#include "Source/global_ned_transform.h"
#include "corelib/foundation/geodesy.h"
#include "engine/framework/actor.h"
#include "engine/framework/scene_component.h"

namespace qalt {

DetectedObject toDetectedObject(const FDetectionInfo& info, const GlobalNedTransform& ned,
                                const GeoPoint& home) {
  DetectedObject object;
  const engine::USceneComponent* root =
      info.Actor != nullptr ? info.Actor->GetRootComponent() : nullptr;
  if (info.Actor != nullptr)
    object.name = info.Actor->GetName();
  // An actor without a root, or no actor at all, is placed at the engine's origin, so a geodetic
  // point still comes out.
  const engine::FVector location =
      root != nullptr ? root->GetComponentLocation() : engine::FVector();
  object.geo_point = nedToGeoPoint(ned.toGlobalNed(location), home);
  object.box2D.min = Vec2f(info.Box2D.Min.X, info.Box2D.Min.Y);
  object.box2D.max = Vec2f(info.Box2D.Max.X, info.Box2D.Max.Y);
  object.box3D.min = ned.toRelativeNed(info.Box3D.Min);
  object.box3D.max = ned.toRelativeNed(info.Box3D.Max);
  object.relative_pose.position = ned.toRelativeNed(info.RelativeTransform.GetLocation());
  object.relative_pose.orientation =
      GlobalNedTransform::convertOrientation(info.RelativeTransform.GetRotation());
  return object;
}

}  // namespace qalt
