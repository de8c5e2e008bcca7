#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "engine/collision/collision_responses.h"
#include "engine/collision/component_desc.h"
#include "engine/collision/embree_prototypes_internal.h"
#include "engine/collision/embree_ref_internal.h"

namespace engine::collision::internal {

// Ray and instance masks: one bit per channel and collision complexity for the components that
// do not ignore the channel, and one for what a camera sees. Traversal skips a whole instance
// whose mask shares no bit with the ray's.
constexpr std::uint32_t CollisionMaskBit(CollisionChannel channel, bool complex) {
  return 1U << (static_cast<unsigned>(channel) * 2U + (complex ? 1U : 0U));
}
constexpr std::uint32_t kRenderedMaskBit = 1U << (2U * kCollisionChannelCount);

// One Embree instance of a component: a unit shape or mesh placed in the world.
struct InstanceState {
  GeometryRef geometry;
  // Takes the instanced shape's local normals to world normals (inverse transpose).
  Eigen::Matrix3f normal_to_world;
  // A closed unit shape, which reports rays starting inside it.
  bool closed = false;
};

// A committed component: immutable once made, shared by every snapshot that holds it, so an
// unchanged component costs a commit nothing but an attach.
struct ComponentState {
  SceneComponent component;
  // None when nothing traces it (all channels ignored and invisible, or a zero scale).
  std::vector<InstanceState> instances;
};

// What a hit on one top-level instance of a snapshot resolves to.
struct TraceSlot {
  const SceneComponent* component = nullptr;
  CollisionResponses collision;
  Eigen::Matrix3f normal_to_world = Eigen::Matrix3f::Identity();
  bool closed = false;
};

// Builds the committed form of a component. Runs under the scene's writer lock.
std::shared_ptr<const ComponentState> MakeComponentState(ComponentId id, const ComponentDesc& desc,
                                                         EmbreePrototypes& prototypes);

}  // namespace engine::collision::internal
