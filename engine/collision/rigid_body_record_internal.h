#pragma once

#include <btBulletDynamicsCommon.h>

#include "engine/collision/rigid_body_world.h"

namespace engine::collision::internal {

// What a dynamics body's user pointer leads to.
struct BodyRecord {
  ComponentId id = kNoComponent;
  RigidBodyDesc desc;
};

inline const BodyRecord& RecordOf(const btCollisionObject* object) {
  return *static_cast<const BodyRecord*>(object->getUserPointer());
}

// Whether `a` is stopped by `b`: it blocks b's object channel.
inline bool Blocks(const RigidBodyDesc& a, const RigidBodyDesc& b) {
  return a.responses.Get(b.object_type) == CollisionResponse::kBlock;
}

}  // namespace engine::collision::internal
