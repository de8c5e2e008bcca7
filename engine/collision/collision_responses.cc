/*
 * Range-checks channel numbers before they become enum values that index the response array, and
 * builds the all-ignoring response set.
 */
#include "engine/collision/collision_responses.h"

#include <stdexcept>
#include <string>

namespace engine::collision {

CollisionChannel CollisionChannelFromNumber(int number) {
  if (number < 0 || number >= kCollisionChannelCount) {
    throw std::invalid_argument("collision channel " + std::to_string(number) +
                                " is unknown; expected 0 to " +
                                std::to_string(kCollisionChannelCount - 1));
  }
  // Numbers 8 to 31 have no enumerator but stay valid, because the enum's underlying type is
  // fixed.
  return static_cast<CollisionChannel>(number);
}

CollisionResponses CollisionResponses::IgnoreAll() {
  CollisionResponses responses;
  responses.responses_.fill(CollisionResponse::kIgnore);
  return responses;
}

}  // namespace engine::collision
