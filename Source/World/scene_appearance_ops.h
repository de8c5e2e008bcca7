#pragma once

#include <string>
#include <vector>

#include "Source/World/scene_name_maps.h"

namespace engine {
class UMaterialInterface;
class UWorld;
}  // namespace engine

namespace qalt {

// The game-thread bodies of the world API's operations on how scene objects look: materials,
// textures of texture-shuffle actors and light intensities, for domain randomisation of
// rendered images. Failures post a Failure line on screen (60 s) and answer false; none throws.

// Every static-mesh component of the actor (findSceneActor: map, then tag or exact name) gets
// the material loaded from the path at the slot. "Cannot find specified material for domain
// randomization" when the path holds no material, "Cannot find specified actor for domain
// randomization" when there is no such actor.
bool setObjectMaterial(const engine::UWorld* world, const SceneObjectMap& map,
                       const std::string& object_name, const std::string& material_path,
                       int component_id);

// Every static-mesh component of the actor gets, at the slot, a new instance of the
// domain-randomisation material (owned by the component) whose "TextureParameter" shows the
// image file. "Cannot find material for domain randomization" when the material is missing or
// the file cannot be imported (nothing changes); then the actor line as above.
bool setObjectMaterialFromTexture(const engine::UWorld* world, const SceneObjectMap& map,
                                  engine::UMaterialInterface* domain_rand_material,
                                  const std::string& object_name, const std::string& texture_path,
                                  int component_id);

// The tags of a comma-separated text, each trimmed of white space at both ends; an empty text
// gives one empty tag (which no actor carries).
std::vector<std::string> splitTags(const std::string& tags);

// Calls "SwapTexture" by name on every texture-shuffle actor of the world, in iteration order,
// that carries all the tags; returns their names.
std::vector<std::string> swapTextures(const engine::UWorld* world, const std::string& tags,
                                      int tex_id, int component_id, int material_id);

// Calls "SetIntensity <intensity>" by name on the actor the map holds under the name (letter
// case ignored); false when there is none or it has no such function.
bool setLightIntensity(const engine::UWorld* world, const SceneObjectMap& map,
                       const std::string& light_name, float intensity);

}  // namespace qalt
