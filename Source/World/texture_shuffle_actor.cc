/*
 * Changes the texture seen on the actor by setting a parameter on dynamic material instances,
 * which are made when first needed. Callers reach SwapTexture by its registered name; it hands
 * over to SwapTexture_Implementation, which fixes the counts once, makes the slot's instance if
 * there is none and then sets the texture. Calls share one instance list, indexed by material slot
 * alone.
 */
#include "Source/World/texture_shuffle_actor.h"

#include "engine/assets/material.h"
#include "engine/assets/texture.h"
#include "engine/framework/static_mesh_component.h"

namespace qalt {

QALT_IMPLEMENT_CLASS(ATextureShuffleActor, "TextureShuffleActor", "Vonrel", [](engine::UClass& c) {
  using engine::EPropertyAccess;
  using engine::PropertySpecifier;
  constexpr uint32_t kEditable =
      PropertySpecifier::EditAnywhere | PropertySpecifier::BlueprintReadWrite;
  c.AddProperty(engine::MakeProperty("DynamicMaterial", &ATextureShuffleActor::DynamicMaterial,
                                     EPropertyAccess::Protected, kEditable));
  // Content gives 2-D textures, whose average colour the renderer shows.
  c.AddProperty(engine::MakeProperty<engine::UTexture2D>("SwappableTextures",
                                                         &ATextureShuffleActor::SwappableTextures,
                                                         EPropertyAccess::Protected, kEditable));
  c.AddProperty(engine::MakeProperty("DynamicMaterialInstances",
                                     &ATextureShuffleActor::DynamicMaterialInstances,
                                     EPropertyAccess::Private, PropertySpecifier::None));
  // Registered through the virtual SwapTexture, so a subclass's override also answers calls made
  // by name.
  c.AddFunction(engine::MakeFunction("SwapTexture", &ATextureShuffleActor::SwapTexture,
                                     {"tex_id", "component_id", "material_id"},
                                     engine::FunctionFlag::BlueprintNativeEvent));
})

void ATextureShuffleActor::SwapTexture(int32_t tex_id, int32_t component_id, int32_t material_id) {
  SwapTexture_Implementation(tex_id, component_id, material_id);
}

void ATextureShuffleActor::SwapTexture_Implementation(int32_t tex_id, int32_t component_id,
                                                      int32_t material_id) {
  // Client ids index lists here, so negative ones are refused rather than reduced.
  if (SwappableTextures.empty() || tex_id < 0 || component_id < 0 || material_id < 0) {
    return;
  }
  if (!MaterialCacheReady) {
    const auto components = GetComponentsOfClass<engine::UStaticMeshComponent>();
    MeshComponentCount = static_cast<int32_t>(components.size());
    // With 3 components and component_id 4, component 1 gives the slot count. The empty case is
    // tested first because the modulo would divide by zero.
    const int32_t slots =
        components.empty() ? 0 : components[component_id % MeshComponentCount]->GetNumMaterials();
    DynamicMaterialInstances.assign(static_cast<size_t>(slots), nullptr);
    // Set even when nothing was found, so an actor that had no components at this call stays
    // without instances.
    MaterialCacheReady = true;
  }
  if (MeshComponentCount == 0 || DynamicMaterialInstances.empty()) {
    return;
  }
  // The checks above rule out negative ids and zero divisors. With 5 textures, tex_id 7 picks
  // texture 2.
  const auto texture = static_cast<size_t>(tex_id) % SwappableTextures.size();
  const auto component = static_cast<size_t>(component_id % MeshComponentCount);
  const auto slot = static_cast<size_t>(material_id) % DynamicMaterialInstances.size();
  // A reference into the list, so the instance made below is kept and later calls for the slot
  // reuse it; component_id then no longer matters.
  engine::UMaterialInstanceDynamic*& instance = DynamicMaterialInstances[slot];
  if (instance == nullptr) {
    instance = engine::UMaterialInstanceDynamic::Create(DynamicMaterial, this);
    // Components may have gone since the count was taken; the instance then waits unassigned.
    const auto components = GetComponentsOfClass<engine::UStaticMeshComponent>();
    if (component < components.size()) {
      components[component]->SetMaterial(static_cast<int32_t>(slot), instance);
    }
  }
  instance->SetTextureParameterValue("TextureParameter", SwappableTextures[texture]);
}

}  // namespace qalt
