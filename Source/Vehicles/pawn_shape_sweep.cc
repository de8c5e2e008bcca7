#include "Source/Vehicles/pawn_shape_sweep.h"

#include <optional>
#include <variant>

#include "engine/collision/eigen_conversions.h"
#include "engine/core/transform.h"
#include "engine/framework/actor.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

namespace qalt {

std::optional<PawnShapeSweep> PawnShapeSweep::ofPawn(const engine::AActor& pawn) {
  engine::UWorld* world = pawn.GetWorld();
  const auto* root = engine::Cast<engine::UPrimitiveComponent>(pawn.GetRootComponent());
  if (world == nullptr || root == nullptr || !root->IsQueryCollisionEnabled())
    return std::nullopt;
  engine::FWorldCollisionScene& collision = world->GetCollisionScene();
  engine::collision::Scene& scene = collision.GetScene();
  // The staged record, not a commit: a commit builds a snapshot of the whole scene, and a
  // vehicle added to a world of many would wait for one of all of them.
  const std::optional<engine::collision::ComponentDesc> mover =
      scene.StagedDesc(collision.IdOf(root));
  if (!mover)
    return std::nullopt;
  engine::collision::SweepParams params;
  params.channel = mover->object_type;
  params.responses = mover->collision;
  params.ignored_actor_ids.push_back(engine::FWorldCollisionScene::IdOf(&pawn));
  const engine::collision::SweepShape shape = std::visit(
      [](const auto& s) {
        return engine::collision::SweepShape(s);
      },
      mover->shape);
  return PawnShapeSweep(scene, shape, root->GetComponentTransform().Scale3D, params);
}

bool PawnShapeSweep::sweep(const engine::FVector& start, const engine::FVector& end,
                           const engine::FQuat& rotation, engine::collision::HitResult& hit) const {
  return scene_->SweepSingle(sweep_, rotation, start, engine::collision::ToEigen(end), &hit);
}

}  // namespace qalt
