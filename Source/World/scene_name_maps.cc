/*
 * Fills the name maps of scene actors and assets, and turns a name back into a live actor. Actors
 * are held through weak handles, so an entry can outlive its actor; lookups then answer null until
 * forgetMappedActor removes the entry or a new actor takes the key.
 */
#include "Source/World/scene_name_maps.h"

#include <iterator>

#include "Source/log_messages.h"
#include "engine/framework/actor.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"

namespace qalt {

SceneActorHandle::SceneActorHandle(engine::AActor* actor) : actor_(actor) {}

engine::AActor* SceneActorHandle::get(const engine::UWorld* world) const {
  engine::AActor* actor = actor_.Get();
  return actor != nullptr && world != nullptr && actor->GetWorld() == world ? actor : nullptr;
}

bool SceneActorHandle::refersTo(const engine::AActor* actor) const {
  // The null test matters because an empty handle also yields null and would otherwise count as a
  // match.
  return actor != nullptr && actor_.GetEvenIfPendingKill() == actor;
}

engine::AActor* findMappedActor(const engine::UWorld* world, const SceneObjectMap& map,
                                const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get(world);
}

void forgetMappedActor(SceneObjectMap& map, const engine::AActor* actor) {
  for (auto it = map.begin(); it != map.end();) {
    // Goes on after a hit, since one actor can stand under several keys; erase returns the
    // iterator that follows the removed entry.
    it = it->second.refersTo(actor) ? map.erase(it) : std::next(it);
  }
}

void buildSceneObjectMap(const engine::UObject* context, SceneObjectMap& map) {
  engine::UWorld* world = context == nullptr ? nullptr : context->GetWorld();
  if (world == nullptr) {
    return;
  }
  for (engine::AActor* actor : world->GetActors()) {
    map[actor->GetName()] = actor;
  }
}

void loadAssetDatabase(AssetMap& map) {
  if (engine::GEngine != nullptr) {
    engine::FARFilter filter;
    filter.ClassNames = {"StaticMesh", "Blueprint"};
    filter.bRecursivePaths = true;
    for (const engine::FAssetData& asset : engine::GEngine->GetAssetRegistry().GetAssets(filter)) {
      map[asset.AssetName] = asset;
    }
  }
  // Posted even when there is no engine and the map was left as it was.
  logMessageText("Asset database ready", "!", LogDebugLevel::Informational, 60);
}

}  // namespace qalt
