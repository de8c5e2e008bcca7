/*
 * Turns loaded settings into a running physics world: the engine choice is read first, an engine
 * is made from it, and that engine moves into a new world put in place of the caller's. Having no
 * engine is a valid outcome, since the world steps its objects without one. The new world's thread
 * starts during its construction, so the objects may already be stepping when the build returns.
 */
#include "corelib/physics/physics_world_builder.h"

#include "corelib/physics/external_physics_engine.h"
#include "corelib/physics/fast_physics_engine.h"

namespace qalt {

PhysicsEngineChoice physicsEngineChoice(const SimulatorSettings& settings) {
  return {settings.physics_engine_name, settings.fast_physics_ground_lock, settings.wind};
}

std::unique_ptr<PhysicsEngine> makePhysicsEngine(const PhysicsEngineChoice& choice,
                                                 const PhysicsWarningSink& warn) {
  if (choice.name.empty()) {
    return nullptr;
  }
  if (choice.name == "FastPhysicsEngine") {
    auto engine = std::make_unique<FastPhysicsEngine>(choice.enable_ground_lock, Vec3f::Zero());
    engine->setWind(choice.wind_ned);
    return engine;
  }
  if (choice.name == "ExternalPhysicsEngine") {
    return std::make_unique<ExternalPhysicsEngine>();
  }
  if (warn) {
    warn("Unrecognized physics engine name: " + choice.name);
  }
  return nullptr;
}

PhysicsEngine* buildPhysicsWorld(std::unique_ptr<PhysicsWorld>& world,
                                 const std::vector<SteppedObject*>& objects,
                                 uint64_t update_period_ns, const PhysicsEngineChoice& choice,
                                 const PhysicsWarningSink& warn) {
  // Made before the old world goes, so an exception here leaves that world in place.
  std::unique_ptr<PhysicsEngine> engine = makePhysicsEngine(choice, warn);
  // The old world stops stepping the objects before the new one takes them over.
  world.reset();
  world = std::make_unique<PhysicsWorld>(std::move(engine), objects, update_period_ns,
                                         /*state_report=*/false, /*start_thread=*/true);
  // The pointer is good only while `world` keeps this world; the next build deletes the engine
  // with it.
  return world->getPhysicsEngine();
}

}  // namespace qalt
