#pragma once

#include <cstdint>
#include <vector>

#include "engine/framework/level_actors.h"

namespace engine {
class UMaterialInstanceDynamic;
class UMaterialInterface;
class UTexture;
}  // namespace engine

namespace qalt {

// A static-mesh actor whose surface texture is exchanged at run time, for domain randomisation
// of rendered images: one dynamic instance of `DynamicMaterial` per material slot, made on first
// use, whose "TextureParameter" is set to one of `SwappableTextures`. Game thread.
class ATextureShuffleActor : public engine::AStaticMeshActor {
  QALT_DECLARE_CLASS(ATextureShuffleActor, engine::AStaticMeshActor)

 public:
  // The event callers reach by name ("SwapTexture" with three integers); a subclass that
  // overrides it replaces the native body, as a blueprint does.
  virtual void SwapTexture(int32_t tex_id, int32_t component_id, int32_t material_id);

  // The native body. Nothing happens without textures or with a negative id. The first call
  // sizes the instance slots, once for the actor's life, from the material slots of component
  // component_id modulo the static-mesh component count; no components or no slots leave
  // nothing to change. Otherwise each id is reduced modulo its count; an empty slot gets a new
  // instance, set on that slot of that component; the slot's instance then shows texture tex_id.
  void SwapTexture_Implementation(int32_t tex_id, int32_t component_id, int32_t material_id);

  engine::UMaterialInterface* DynamicMaterial = nullptr;
  std::vector<engine::UTexture*> SwappableTextures;
  bool MaterialCacheReady = false;
  int32_t MeshComponentCount = 0;
  std::vector<engine::UMaterialInstanceDynamic*> DynamicMaterialInstances;
};

}  // namespace qalt
