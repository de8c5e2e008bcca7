/*
 * Registers the data asset classes with the reflection system and looks up single values in an
 * asset's bag.
 */
#include "engine/assets/data_assets.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UDataAsset, "DataAsset", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UPhysicalMaterial, "PhysicalMaterial", "PhysicsCore", [](UClass& c) {
  // A reflected property takes the asset value of the same name, so this string must match the key
  // used in the asset; without one, Friction stays 0.7.
  c.AddProperty(MakeProperty("Friction", &UPhysicalMaterial::Friction));
  c.AddProperty(MakeProperty("Restitution", &UPhysicalMaterial::Restitution));
})
QALT_IMPLEMENT_CLASS(USkeletalMesh, "SkeletalMesh", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(USoundBase, "SoundBase", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(USoundCue, "SoundCue", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UParticleSystem, "ParticleSystem", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UMaterialParameterCollection, "MaterialParameterCollection", "Engine",
                     [](UClass&) {})
QALT_IMPLEMENT_CLASS(UBlueprint, "Blueprint", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UWidgetBlueprint, "WidgetBlueprint", "UMGEditor", [](UClass&) {})

const FValue* UDataAsset::FindValue(const std::string& name) const {
  // The result points into the map itself, so adding other names leaves it valid, while a later
  // SetValue of this name changes what it shows.
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

}  // namespace engine
