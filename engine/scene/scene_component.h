#pragma once

#include <cstdint>
#include <string>

#include <Eigen/Geometry>

#include "engine/math/linear_color.h"
#include "engine/math/transform.h"
#include "engine/scene/collision.h"
#include "engine/scene/shape.h"

namespace engine {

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
  Transform transform;
  // The custom-depth stencil value, stored as the component publishes it.
  int stencil = 0;
  LinearColor material_color;
  CollisionResponses collision;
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

}  // namespace engine
