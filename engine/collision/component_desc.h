#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <Eigen/Geometry>

#include "engine/collision/collision_responses.h"
#include "engine/collision/shape.h"
#include "engine/core/color.h"
#include "engine/core/transform.h"

namespace engine {
struct FComponentSurface;
}  // namespace engine

namespace engine::collision {

// Identifies the owner of components; the scene only compares it. 0 is "no actor".
using ActorId = std::uint64_t;
constexpr ActorId kNoActor = 0;

// Identifies a component in one Scene; handed out by Scene::AddComponent, never reused. 0 is none.
using ComponentId = std::uint64_t;
constexpr ComponentId kNoComponent = 0;

// What the scene keeps of a primitive component.
struct ComponentDesc {
  ActorId actor_id = kNoActor;
  std::string actor_name;
  std::string component_name;
  Shape shape = BoxShape{};
  // World placement, engine units.
  FTransform transform;
  // The custom-depth stencil value, stored as the component publishes it.
  int stencil = 0;
  // Whether the component draws into custom depth: segmentation and infrared show its stencil
  // only then.
  bool render_custom_depth = false;
  FLinearColor material_color{1.0F, 1.0F, 1.0F, 1.0F};
  // What the renderer shades the surface with (engine/render/scene_surface.h); the scene only
  // keeps it. Null: the flat material colour.
  std::shared_ptr<const FComponentSurface> surface;
  CollisionResponses collision;
  // The channel the component moves as: what others must block to stop its sweeps.
  CollisionChannel object_type = CollisionChannel::kWorldStatic;
  // Seen by rendering traces, whatever the collision.
  bool visible = true;
};

// A component as committed in a snapshot.
struct SceneComponent {
  ComponentId id = kNoComponent;
  ComponentDesc desc;
  // The world box of the shape, colliding or not.
  Eigen::AlignedBox3d world_bounds;
};

}  // namespace engine::collision
