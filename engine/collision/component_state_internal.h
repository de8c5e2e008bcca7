#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/collision_responses.h"
#include "engine/collision/component_desc.h"
#include "engine/collision/embree_prototypes_internal.h"
#include "engine/collision/embree_ref_internal.h"
#include "engine/collision/triangle_collision_internal.h"

namespace engine::collision::internal {

// Ray and instance masks: one bit per built-in channel and collision complexity for the
// components that do not ignore the channel, one pair shared by the game channels (whose traces
// then check each component's own response), and one for what a camera sees. Traversal skips a
// whole instance whose mask shares no bit with the ray's.
constexpr std::uint32_t kRenderedMaskBit = 1U << (2U * kBuiltInChannelCount);
constexpr std::uint32_t CollisionMaskBit(CollisionChannel channel, bool complex) {
  const auto number = static_cast<unsigned>(channel);
  const unsigned pair =
      number < kBuiltInChannelCount ? number * 2U : 2U * kBuiltInChannelCount + 1U;
  return 1U << (pair + (complex ? 1U : 0U));
}

// One Embree instance of a component: a unit shape or mesh placed in the world.
struct InstanceState {
  GeometryRef geometry;
  // The scene `geometry` instances, which it keeps alive.
  RTCScene prototype = nullptr;
  // Takes the instanced shape's local normals to world normals (inverse transpose).
  Eigen::Matrix3f normal_to_world;
  // A closed unit shape, which reports rays starting inside it.
  bool closed = false;
  // What drawing the shape directly reads: the instanced shape (a unit shape, or `mesh`), its
  // frame to the world, and whether cameras see it.
  UnitShapeKind unit_kind = UnitShapeKind::kBox;
  std::shared_ptr<const TriangleMesh> mesh;
  Eigen::Affine3d to_world = Eigen::Affine3d::Identity();
  bool rendered = false;
};

// A component's instances: none or one, held in place, since a component is one shape and a
// list's own block was one more allocation for every move.
class Instances {
 public:
  bool empty() const { return !held_; }
  std::size_t size() const { return held_ ? 1 : 0; }
  InstanceState* begin() { return &instance_; }
  InstanceState* end() { return &instance_ + size(); }
  const InstanceState* begin() const { return &instance_; }
  const InstanceState* end() const { return &instance_ + size(); }
  // Holds `instance`; there must be none yet.
  void push_back(InstanceState instance) {
    instance_ = std::move(instance);
    held_ = true;
  }

 private:
  InstanceState instance_;
  bool held_ = false;
};

// A committed component: immutable once made, shared by every snapshot that holds it, so an
// unchanged component costs a commit nothing but an attach.
struct ComponentState {
  ComponentState() = default;
  ComponentState(const ComponentState&) = delete;
  ComponentState& operator=(const ComponentState&) = delete;
  // Gives the instances' geometries back to `pool`, when there is one.
  ~ComponentState();

  SceneComponent component;
  // None when nothing traces it (all channels ignored and invisible, or a zero scale).
  Instances instances;
  // The simple collision for sweeps, overlaps and dynamics; empty when the component ignores
  // every channel or has a zero scale.
  ConvexBody convex;
  btTransform convex_to_world = btTransform::getIdentity();
  // A triangle mesh collides as its triangles (placed by `triangles_to_world`, the component's
  // rotation and location); `convex`, its box, only bounds them.
  std::shared_ptr<const TriangleCollision> triangles;
  btTransform triangles_to_world = btTransform::getIdentity();
  // Where the instances' geometries came from; a snapshot releases its scene before its
  // components, so none is attached when they go back.
  std::shared_ptr<InstancePool> pool;
};

// Calls visit(const btConvexShape&, const btTransform& to_world) for each convex the component
// collides as that may lie within the world box `volume`: its convex, or its triangles near it.
template <typename Visit>
void VisitCollisionPieces(const ComponentState& state, const btDbvtVolume& volume, Visit&& visit) {
  if (state.triangles == nullptr) {
    visit(static_cast<const btConvexShape&>(*state.convex.shape), state.convex_to_world);
    return;
  }
  state.triangles->VisitNear(LocalVolume(volume, state.triangles_to_world),
                             [&](const btConvexShape& triangle) {
                               visit(triangle, state.triangles_to_world);
                             });
}

// What a hit on one top-level instance of a snapshot resolves to.
struct TraceSlot {
  const SceneComponent* component = nullptr;
  CollisionResponses collision;
  Eigen::Matrix3f normal_to_world = Eigen::Matrix3f::Identity();
  bool closed = false;
};

// Builds the committed form of a component. Runs under the scene's writer lock. `same_shapes`,
// when given, is a form made from a record that differs from `desc` in its placement alone, its
// scale kept: its convex and triangles serve again, as they would be made the same.
std::shared_ptr<const ComponentState> MakeComponentState(
    ComponentId id, const ComponentDesc& desc, EmbreePrototypes& prototypes,
    const ComponentState* same_shapes = nullptr);

}  // namespace engine::collision::internal
