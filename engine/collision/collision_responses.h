#pragma once

#include <array>
#include <cstdint>

namespace engine::collision {

// Trace channels, numbered as callers pass them (the visibility channel is 3). The eight named
// ones are built in; 8 to 31 are the game's own channels, traced and swept alike.
enum class CollisionChannel : std::uint8_t {
  kWorldStatic = 0,
  kWorldDynamic = 1,
  kPawn = 2,
  kVisibility = 3,
  kCamera = 4,
  kPhysicsBody = 5,
  kVehicle = 6,
  kDestructible = 7,
};
constexpr int kCollisionChannelCount = 32;
constexpr int kBuiltInChannelCount = 8;

// The channel with that number; throws std::invalid_argument outside 0..31.
CollisionChannel CollisionChannelFromNumber(int number);

// How a component answers traces on one channel: passed through, reported without stopping a
// multi trace, or stopping the trace.
enum class CollisionResponse : std::uint8_t { kIgnore, kOverlap, kBlock };

// A component's response on every channel; blocks every channel unless changed.
class CollisionResponses {
 public:
  CollisionResponses() { responses_.fill(CollisionResponse::kBlock); }
  static CollisionResponses BlockAll() { return CollisionResponses(); }
  static CollisionResponses IgnoreAll();

  CollisionResponse Get(CollisionChannel channel) const {
    return responses_[static_cast<int>(channel)];
  }
  CollisionResponses& Set(CollisionChannel channel, CollisionResponse response) {
    responses_[static_cast<int>(channel)] = response;
    return *this;
  }

 private:
  std::array<CollisionResponse, kCollisionChannelCount> responses_;
};

}  // namespace engine::collision
