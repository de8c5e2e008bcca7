/*
 * Finds the actors that a capture's image shows. The gathering walks the world's actors and drops
 * them by filter, then by distance, then by visibility, which is judged by projecting the corners
 * of an actor's bounds into the image and tracing lines from the detector. What remains is
 * described in the detector's frame. The random stream belongs to the caller and advances when
 * none of an actor's corners could be reached.
 */
#include "Source/Camera/detection_gathering.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Source/Camera/object_filter.h"
#include "engine/framework/actor.h"
#include "engine/framework/engine_types.h"
#include "engine/framework/scene_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/render/scene_capture_component.h"

namespace qalt {

namespace {

constexpr float kPi = 3.14159265358979F;
constexpr int kRandomTraces = 10;

// Where a world point lands in the capture's image, as the renderer draws it: f = L / (2
// tan(fov / 2)) pixels on both axes with L the longer side, or OrthoWidth units across the
// width. False for a point behind a perspective capture.
bool projectToImage(const DetectionView& view, const engine::FVector& point,
                    engine::FVector2D& out) {
  const engine::FTransform& pose = view.capture->GetComponentTransform();
  // In the capture's frame X is depth, Y points right and Z up.
  const engine::FVector local = pose.GetRotation().UnrotateVector(point - pose.GetLocation());
  const float w = static_cast<float>(view.width);
  const float h = static_cast<float>(view.height);
  float scale = 0;
  if (view.capture->ProjectionType == engine::ECameraProjectionMode::Orthographic) {
    // A zero width would divide by zero and a negative one would mirror the image.
    if (view.capture->OrthoWidth <= 0)
      return false;
    scale = w / view.capture->OrthoWidth;
  } else {
    if (local.X <= 0)
      return false;
    // FOVAngle is in degrees and is halved here, hence the 360. At 90 degrees the half angle is 45
    // and its tangent 1, so a 640 by 480 image gets a focal length of 320 pixels.
    const float focal = std::max(w, h) / (2 * std::tan(view.capture->FOVAngle * kPi / 360));
    scale = focal / local.X;
  }
  // Image rows grow downwards while Z grows upwards, so Z is subtracted. With a focal length of
  // 320 in a 640 wide image, a point 100 units to the right at depth 200 lands at 320 + 100 * 1.6
  // = 480.
  out = engine::FVector2D(w / 2 + local.Y * scale, h / 2 - local.Z * scale);
  return true;
}

// The traces pass through the detector's own actor and every actor it rides on, as the traced
// sensors pass through their vehicle: a vehicle's camera sits inside the vehicle's body, which
// would otherwise hide everything from it.
engine::FCollisionQueryParams ignoringOwnVehicle(const engine::USceneComponent& detector) {
  engine::FCollisionQueryParams params;
  for (const engine::AActor* actor = detector.GetOwner(); actor != nullptr;
       actor = actor->GetAttachParentActor())
    params.AddIgnoredActor(actor);
  return params;
}

// The line ends at `to`, so one that meets nothing on its way counts as a miss, as does one that
// another actor blocks first.
bool firstHitIs(engine::UWorld& world, const engine::FVector& from, const engine::FVector& to,
                const engine::FCollisionQueryParams& params, const engine::AActor& actor) {
  engine::FHitResult hit;
  return world.LineTraceSingleByChannel(hit, from, to, engine::ECC_WorldStatic, params) &&
         hit.GetActor() == &actor;
}

// The distribution is built anew for each draw, so the generator holds all the state. low may
// equal high, as it does for a flat actor.
float randomIn(std::mt19937& random, float low, float high) {
  return std::uniform_real_distribution<float>(low, high)(random);
}

}  // namespace

// The box is written even when the result is false for want of a clear line, so the return value
// alone tells whether the actor is seen.
bool computeVisibleBox2D(const DetectionView& view, const engine::AActor& actor,
                         std::mt19937& random, engine::FBox2D& box) {
  engine::FVector origin, extent;
  actor.GetActorBounds(true, origin, extent, false);
  const float w = static_cast<float>(view.width);
  const float h = static_cast<float>(view.height);
  // Starts as an inverted box that the corners then widen through min and max.
  engine::FVector2D low(w, h), high(0, 0);
  bool inside = false;
  std::array<engine::FVector, 8> corners;
  // The bits of k pick the sign on each axis: k = 5, binary 101, gives +X, -Y, +Z.
  for (size_t k = 0; k < corners.size(); ++k) {
    const engine::FVector corner(origin.X + ((k & 1) ? extent.X : -extent.X),
                                 origin.Y + ((k & 2) ? extent.Y : -extent.Y),
                                 origin.Z + ((k & 4) ? extent.Z : -extent.Z));
    corners[k] = corner;
    engine::FVector2D point(0, 0);
    // A corner that cannot be projected leaves the point at 0, 0, which the next test does not
    // count as inside.
    projectToImage(view, corner, point);
    if (!(point.X == 0 && point.Y == 0)) {
      // Truncation goes towards zero, so -0.5 still counts as pixel 0 while -1 is outside.
      const float x = std::trunc(point.X), y = std::trunc(point.Y);
      inside = inside || (x >= 0 && x < w && y >= 0 && y < h);
    }
    low.X = std::min(low.X, point.X);
    low.Y = std::min(low.Y, point.Y);
    high.X = std::max(high.X, point.X);
    high.Y = std::max(high.Y, point.Y);
  }
  // Leaving here spares the traces and touches neither the box nor the random stream.
  if (!inside)
    return false;
  engine::UWorld* world = view.detector->GetWorld();
  // Pixels come from the capture's pose but the lines start at the detector; the two agree as long
  // as the detector sits on its capture without an offset.
  const engine::FVector from = view.detector->GetComponentLocation();
  const engine::FCollisionQueryParams params = ignoringOwnVehicle(*view.detector);
  bool visible = false;
  for (const engine::FVector& corner : corners) {
    if (firstHitIs(*world, from, corner, params, actor)) {
      visible = true;
      break;
    }
  }
  // The corners of a bounding box may lie off the actor's real shape or behind cover, so points
  // within the bounds get a try as well. The first hit ends the search.
  for (int k = 0; !visible && k < kRandomTraces; ++k) {
    const engine::FVector point(randomIn(random, origin.X - extent.X, origin.X + extent.X),
                                randomIn(random, origin.Y - extent.Y, origin.Y + extent.Y),
                                randomIn(random, origin.Z - extent.Z, origin.Z + extent.Z));
    visible = firstHitIs(*world, from, point, params, actor);
  }
  // In a 640 wide image, projections at -50 and 700 become 0 and 640; the upper edge is thus one
  // past the last pixel.
  box = engine::FBox2D(engine::FVector2D(std::clamp(low.X, 0.0F, w), std::clamp(low.Y, 0.0F, h)),
                       engine::FVector2D(std::clamp(high.X, 0.0F, w), std::clamp(high.Y, 0.0F, h)));
  return visible;
}

std::vector<FDetectionInfo> gatherDetections(const DetectionView& view, std::mt19937& random) {
  std::vector<FDetectionInfo> detections;
  engine::UWorld* world = view.detector != nullptr ? view.detector->GetWorld() : nullptr;
  // A null detector leaves the world null, so this test covers it too. Bad input gives an empty
  // list and no error.
  if (world == nullptr || view.capture == nullptr || view.filter == nullptr || view.width <= 0 ||
      view.height <= 0)
    return detections;
  const engine::FTransform& frame = view.detector->GetComponentTransform();
  // Used for the relative rotation, which should not be affected by the detector's scale.
  // Positions below go through the full transform.
  const engine::FTransform unscaled_frame(frame.GetRotation(), frame.GetLocation());
  for (engine::AActor* actor : world->GetActors()) {
    if (!matchesActor(*view.filter, *actor))
      continue;
    const engine::USceneComponent* root = actor->GetRootComponent();
    const engine::FVector location =
        root != nullptr ? root->GetComponentLocation() : engine::FVector();
    // Measured to the actor's root and not to its bounds; an actor at exactly the radius stays in.
    // One without a root counts as standing at the world's origin.
    if ((frame.GetLocation() - location).Size() > view.max_distance)
      continue;
    engine::FBox2D box;
    if (!computeVisibleBox2D(view, *actor, random, box))
      continue;
    FDetectionInfo info;
    info.Actor = actor;
    info.Box2D = box;
    const engine::FBox bounds = actor->GetComponentsBoundingBox(true, false);
    // The two extreme corners are carried over as points; the box is not refitted around the
    // turned actor.
    info.Box3D = engine::FBox(frame.InverseTransformPosition(bounds.Min),
                              frame.InverseTransformPosition(bounds.Max));
    // One pose: the actor seen from the detector.
    const engine::FTransform actor_pose(
        root != nullptr ? root->GetComponentQuat() : engine::FQuat(), location);
    // The location takes the same path as the box corners above, so pose and box agree with each
    // other.
    info.RelativeTransform =
        engine::FTransform(actor_pose.GetRelativeTransform(unscaled_frame).GetRotation(),
                           frame.InverseTransformPosition(location));
    detections.push_back(info);
  }
  return detections;
}

}  // namespace qalt
