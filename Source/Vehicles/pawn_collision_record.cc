/*
 * Overwrites the record with the newest hit while the collision count keeps growing; has_collided
 * is only ever set here, not cleared.
 */
#include "Source/Vehicles/pawn_collision_record.h"

#include "Source/global_ned_transform.h"
#include "engine/framework/actor.h"
#include "engine/framework/engine_types.h"
#include "engine/framework/primitive_component.h"

namespace qalt {

void recordPawnCollision(CollisionInfo& info, const engine::AActor& pawn,
                         const GlobalNedTransform& ned, const engine::AActor* other,
                         const engine::FHitResult& hit, TimePointNs now) {
  info.has_collided = true;
  // A direction needs no origin shift or scaling, only the z flip: an upward (0, 0, 1) becomes (0,
  // 0, -1).
  info.normal = Vec3f(hit.ImpactNormal.X, hit.ImpactNormal.Y, -hit.ImpactNormal.Z);
  info.impact_point = ned.toLocalNed(hit.ImpactPoint);
  // The pawn's location at the time of this call, separate from the contact point above.
  info.position = ned.toLocalNed(pawn.GetActorLocation());
  info.penetration_depth = ned.unitsToMeters(hit.PenetrationDepth);
  info.time_stamp = now;
  ++info.collision_count;
  info.object_name = other != nullptr ? other->GetName() : "(null)";
  // A root that is not a primitive component casts to null and so also ends as id -1.
  const auto* root = other != nullptr
                         ? engine::Cast<engine::UPrimitiveComponent>(other->GetRootComponent())
                         : nullptr;
  info.object_id = root != nullptr ? root->GetCustomDepthStencilValue() : -1;
}

}  // namespace qalt
