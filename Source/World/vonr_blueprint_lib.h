#pragma once

#include <string>
#include <vector>

#include "Source/log_messages.h"
#include "engine/framework/actor.h"
#include "engine/framework/blueprint_function_library.h"
#include "engine/framework/engine_types.h"

namespace engine {
class UStaticMesh;
}

namespace qalt {

// The simulator's static functions over the engine: finding actors, components, assets and
// classes by name, on-screen messages and console commands. Game thread, except LogMessage.
class UVonrBlueprintLib : public engine::UBlueprintFunctionLibrary {
  QALT_DECLARE_CLASS(UVonrBlueprintLib, engine::UBlueprintFunctionLibrary)

 public:
  // The first live actor of the context's world, in iteration order, that carries the name as a
  // tag (letter case ignored) or whose name equals it exactly; null when none.
  static engine::AActor* findActorByName(const engine::UObject* context, const std::string& name);

  // The first of the actor's components of class T (or derived) whose name equals `name`
  // exactly; null when none.
  template <class T>
  static T* findComponentByName(const engine::AActor* actor, const std::string& name) {
    if (actor == nullptr) {
      return nullptr;
    }
    for (T* component : actor->GetComponentsOfClass<T>()) {
      if (component->GetName() == name) {
        return component;
      }
    }
    return nullptr;
  }

  // The names of the context world's actors, in iteration order, that match the ECMAScript
  // pattern as a whole (letter case counts). Throws std::invalid_argument for an invalid pattern.
  static std::vector<std::string> listMatchingActors(const engine::UObject* context,
                                                     const std::string& pattern);

  // The asset names of every level in the asset registry, in the registry's order.
  static std::vector<std::string> ListWorldsInRegistry();

  // Load by path; on failure post "Load: " + the message on screen (Failure, 60 s) and throw
  // std::invalid_argument with "Failed to load asset class - " (or "… object - ") + path.
  static engine::UClass* loadClassChecked(const std::string& path);
  static engine::UObject* loadObjectChecked(const std::string& path);

  // The loaded static mesh whose asset name is `name` exactly; null when none.
  static engine::UStaticMesh* findStaticMeshAsset(const std::string& name);

  // Empty for a null object.
  static std::string objectNameUtf8(const engine::UObject* object);

  // The on-screen line of logMessageText.
  static void LogMessage(const std::string& prefix, const std::string& suffix, LogDebugLevel level,
                         float persist_seconds);

  // Line traces from start to end (engine units) on the channel against simple collision,
  // ignoring the calling actor and, when given, `ignore_actor`. True when a blocking hit was found.
  // The hit record is reset to no hit first; lineTraceLastHit copies the last of the multi-hit
  // trace's hits into it. No world: false. Game thread.
  static bool lineTraceSingle(const engine::AActor* calling_actor, const engine::FVector& start,
                              const engine::FVector& end, engine::FHitResult& hit,
                              const engine::AActor* ignore_actor,
                              engine::ECollisionChannel channel);
  static bool lineTraceTest(const engine::AActor* calling_actor, const engine::FVector& start,
                            const engine::FVector& end, const engine::AActor* ignore_actor,
                            engine::ECollisionChannel channel);
  static bool lineTraceLastHit(const engine::AActor* calling_actor, const engine::FVector& start,
                               const engine::FVector& end, engine::FHitResult& hit,
                               const engine::AActor* ignore_actor,
                               engine::ECollisionChannel channel);

  // Asks the engine to travel to the level at the end of the frame: true when the name (short
  // name or package, any letter case) is a level on disk other than the context's current one;
  // false, with nothing done, for an empty name, the open level or no such level.
  static bool loadLevel(const engine::UObject* context, const std::string& level_name);

  // Runs the command as a console command of the context world's first player controller and
  // answers true, even for an unknown command; false (nothing run) without a player controller.
  static bool RunConsoleCommand(const engine::UObject* context, const std::string& command);

  // With two or more player starts, asks the world to move its origin, at the start of the next
  // frame, to the first one named "SuperStart" (any letter case), in whole units, and stands the
  // first player controller there; true when one was found.
  static bool spawnPlayer(engine::UWorld* context);
};

}  // namespace qalt
