#pragma once

#include "corelib/foundation/value_types.h"
#include "corelib/physics/collision_info.h"

namespace qalt {

// Where a body's move first meets the world, for the physics engine to answer in the step that
// makes the move: contact then does not wait for the engine side's next frame, however many
// steps a frame spans. The engine side supplies one per body; the physics engine calls it on
// its thread with the body's lock held, so it must not wait on the game thread.
class ContactFinder {
 public:
  virtual ~ContactFinder() = default;
  // The first contact moving the body from `from` to `to` (world NED frame, metres), filled as
  // the engine side fills a hit: stop position, normal, impact point, depth, time stamp, the
  // other object and the vehicle's count. False when the move is free.
  virtual bool findContact(const Pose3D& from, const Pose3D& to, CollisionInfo& info) = 0;
};

}  // namespace qalt
