/*
 * Finds scene actors and assets by name. An actor is held through a handle that is checked against
 * the world at each lookup, so an entry may outlast its actor and then yields null. The two
 * filling functions add to the map they are given without clearing it, so entries from an earlier
 * fill remain unless their key comes up again.
 */
#include "Source/scene_name_maps.h"

#include <iterator>

#include "Source/log_messages.h"
#include "engine/framework/actor.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"

namespace qalt {

SceneActorHandle::SceneActorHandle(engine::AActor* actor)
    : actor_(actor),
      serial_number_(actor != nullptr ? actor->GetSerialNumber() : 0),
      name_(actor != nullptr ? actor->GetName() : std::string()) {}

engine::AActor* SceneActorHandle::get(const engine::UWorld* world) const {
  // Names are unique among live and unpurged actors, so the live actor of this name is either
  // the one referred to or a newcomer that must not be mistaken for it.
  if (actor_ == nullptr || world == nullptr) {
    return nullptr;
  }
  engine::AActor* live = world->FindActorByName(name_);
  // The stored pointer may dangle, so it is only compared; the serial number is read from the
  // actor the world returned. That number tells apart a newcomer with the same name at the same
  // address.
  return live == actor_ && live->GetSerialNumber() == serial_number_ ? live : nullptr;
}

engine::AActor* findMappedActor(const engine::UWorld* world, const SceneObjectMap& map,
                                const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get(world);
}

void forgetMappedActor(SceneObjectMap& map, const engine::AActor* actor) {
  for (auto it = map.begin(); it != map.end();) {
    // Erasing invalidates the iterator, so the loop continues from the one erase returns. It runs
    // to the end because several keys may refer to one actor.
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
  logMessageText("Asset database ready", "!", LogDebugLevel::Informational, 60);
}

}  // namespace qalt
