#include "Source/scene_name_maps.h"

#include "Source/log_messages.h"
#include "engine/framework/actor.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"

namespace qalt {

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
