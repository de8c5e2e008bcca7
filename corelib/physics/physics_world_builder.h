#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/physics_engine.h"
#include "corelib/physics/physics_world.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// The settings values that choose and configure the physics engine.
struct PhysicsEngineChoice {
  std::string name;                // "PhysicsEngineName"
  bool enable_ground_lock = true;  // "EnableGroundLock" of the "FastPhysicsEngine" object
  Vec3f wind_ned = Vec3f::Zero();  // "Wind", m/s
};

// The choice the loaded settings make: engine name, ground lock and wind.
PhysicsEngineChoice physicsEngineChoice(const SimulatorSettings& settings);

// Receives a warning for the engine side's on-screen message output.
using PhysicsWarningSink = std::function<void(const std::string& message)>;

// The engine the choice names: none for an empty name, a FastPhysicsEngine (with the ground-lock
// flag, then given the wind) for "FastPhysicsEngine", an ExternalPhysicsEngine for
// "ExternalPhysicsEngine". Any other name gives none and warns
// "Unrecognized physics engine name: <name>".
std::unique_ptr<PhysicsEngine> makePhysicsEngine(const PhysicsEngineChoice& choice,
                                                 const PhysicsWarningSink& warn);

// Replaces `world` (stopping and deleting any previous one first) with a world over `objects`,
// the chosen engine and the period, its state report off and its thread started. Returns the
// world's engine (owned by the world; null when none was chosen). Call without holding the old
// world's lock.
PhysicsEngine* buildPhysicsWorld(std::unique_ptr<PhysicsWorld>& world,
                                 const std::vector<SteppedObject*>& objects,
                                 uint64_t update_period_ns, const PhysicsEngineChoice& choice,
                                 const PhysicsWarningSink& warn);

}  // namespace qalt
