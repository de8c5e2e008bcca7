#pragma once

#include <map>
#include <string>

#include "engine/assets/asset_registry.h"
#include "engine/core/strings.h"

namespace engine {
class AActor;
class UObject;
}  // namespace engine

namespace qalt {

// The sim mode's name maps; keys compare without regard to ASCII letter case ("Cube" and
// "cube" are one key).
using SceneObjectMap = std::map<std::string, engine::AActor*, engine::CaseInsensitiveLess>;
using AssetMap = std::map<std::string, engine::FAssetData, engine::CaseInsensitiveLess>;

// Adds every live actor of the context's world under its name; a later actor takes a key an
// earlier one holds. Game thread.
void buildSceneObjectMap(const engine::UObject* context, SceneObjectMap& map);

// Adds every static mesh and blueprint of the asset registry under its asset name, a later
// record replacing an earlier one of the same name, then posts "Asset database ready!"
// (Informational, 60 s). Game thread.
void loadAssetDatabase(AssetMap& map);

}  // namespace qalt
