#pragma once

#include <map>
#include <string>

#include "engine/assets/asset_registry.h"
#include "engine/core/strings.h"
#include "engine/object/object.h"

namespace engine {
class AActor;
class UObject;
class UWorld;
}  // namespace engine

namespace qalt {

// A weak reference to a scene actor: it answers the actor only while that very actor is live in
// the world, so a map entry never hands out an actor that was destroyed, whoever destroyed it,
// nor a newcomer at a reused address.
class SceneActorHandle {
 public:
  SceneActorHandle() = default;
  // Implicit, so a map entry is filled from an actor as before.
  SceneActorHandle(engine::AActor* actor);

  // The actor while it is live in `world`, else null.
  engine::AActor* get(const engine::UWorld* world) const;
  // Whether it was made from this actor, which may be pending kill by now.
  bool refersTo(const engine::AActor* actor) const;

 private:
  engine::TWeakObjectPtr<engine::AActor> actor_;
};

// The sim mode's name maps; keys compare without regard to ASCII letter case ("Cube" and
// "cube" are one key).
using SceneObjectMap = std::map<std::string, SceneActorHandle, engine::CaseInsensitiveLess>;
using AssetMap = std::map<std::string, engine::FAssetData, engine::CaseInsensitiveLess>;

// Adds every live actor of the context's world under its name; a later actor takes a key an
// earlier one holds. Game thread.
void buildSceneObjectMap(const engine::UObject* context, SceneObjectMap& map);

// The live actor the map holds under the name (letter case ignored), or null. Game thread.
engine::AActor* findMappedActor(const engine::UWorld* world, const SceneObjectMap& map,
                                const std::string& name);

// Removes every entry that refers to the actor.
void forgetMappedActor(SceneObjectMap& map, const engine::AActor* actor);

// Adds every static mesh and blueprint of the asset registry under its asset name, a later
// record replacing an earlier one of the same name, then posts "Asset database ready!"
// (Informational, 60 s). Game thread.
void loadAssetDatabase(AssetMap& map);

}  // namespace qalt
