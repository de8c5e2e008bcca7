/*
 * Registers both skinned mesh component classes with the engine; the base class alone adds a
 * property here, its mesh pointer.
 */
#include "engine/framework/skinned_mesh_component.h"

#include "engine/assets/data_assets.h"

namespace engine {

QALT_IMPLEMENT_CLASS(USkinnedMeshComponent, "SkinnedMeshComponent", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("SkeletalMesh", &USkinnedMeshComponent::SkeletalMesh));
})
QALT_IMPLEMENT_CLASS(USkeletalMeshComponent, "SkeletalMeshComponent", "Engine", [](UClass&) {})

}  // namespace engine
