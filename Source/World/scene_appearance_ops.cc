/*
 * Changes the materials, textures and light intensities of scene actors. The two material
 * operations resolve both the material and the actor before they touch a component, and report
 * failures through failDomainRandomization. Texture swaps choose their actors by tag instead of by
 * name. The light operation looks only in the map, without the wider search by tag or exact name
 * that the material operations get from findSceneActor.
 */
#include "Source/World/scene_appearance_ops.h"

#include <algorithm>
#include <cstdint>

#include "Source/World/scene_object_ops.h"
#include "Source/World/texture_shuffle_actor.h"
#include "Source/log_messages.h"
#include "corelib/foundation/string_utils.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/material.h"
#include "engine/assets/texture.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"

namespace qalt {

namespace {

constexpr const char* kWhiteSpace = " \t\n\v\f\r";

// The result is false in all cases, so a caller can report and fail in one return statement.
bool failDomainRandomization(const char* message) {
  logMessageText("", message, LogDebugLevel::Failure, 60);
  return false;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  // Text of white space only must leave here, because substr throws std::out_of_range for a start
  // of npos.
  if (first == std::string::npos) {
    return std::string();
  }
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

bool setObjectMaterial(const engine::UWorld* world, const SceneObjectMap& map,
                       const std::string& object_name, const std::string& material_path,
                       int component_id) {
  engine::AActor* actor = findSceneActor(world, map, object_name);
  auto* material = engine::LoadObject<engine::UMaterial>(material_path);
  // The material is tested before the actor, so when both are missing only the material message
  // appears.
  if (!engine::IsValid(material)) {
    return failDomainRandomization("Cannot find specified material for domain randomization");
  }
  if (!engine::IsValid(actor)) {
    return failDomainRandomization("Cannot find specified actor for domain randomization");
  }
  for (engine::UStaticMeshComponent* mesh :
       actor->GetComponentsOfClass<engine::UStaticMeshComponent>()) {
    mesh->SetMaterial(component_id, material);
  }
  // Also reached when the actor has no static-mesh component, in which case nothing was changed.
  return true;
}

bool setObjectMaterialFromTexture(const engine::UWorld* world, const SceneObjectMap& map,
                                  engine::UMaterialInterface* domain_rand_material,
                                  const std::string& object_name, const std::string& texture_path,
                                  int component_id) {
  if (!engine::IsValid(domain_rand_material)) {
    return failDomainRandomization("Cannot find material for domain randomization");
  }
  // A file that is no image makes no material either, and must leave the object as it was.
  engine::UTexture2D* texture = engine::ImportFileAsTexture2D(texture_path);
  if (texture == nullptr) {
    return failDomainRandomization("Cannot find material for domain randomization");
  }
  engine::AActor* actor = findSceneActor(world, map, object_name);
  if (!engine::IsValid(actor)) {
    return failDomainRandomization("Cannot find specified actor for domain randomization");
  }
  for (engine::UStaticMeshComponent* mesh :
       actor->GetComponentsOfClass<engine::UStaticMeshComponent>()) {
    // With an instance for each component, the texture is set on that instance and
    // domain_rand_material itself stays as it was.
    auto* instance = engine::UMaterialInstanceDynamic::Create(domain_rand_material, mesh);
    instance->SetTextureParameterValue("TextureParameter", texture);
    mesh->SetMaterial(component_id, instance);
  }
  return true;
}

std::vector<std::string> splitTags(const std::string& tags) {
  std::vector<std::string> out;
  size_t start = 0;
  // A text with n commas gives n + 1 entries, empty ones included: "a, ,b" becomes "a", "" and
  // "b".
  for (size_t comma = tags.find(','); comma != std::string::npos; comma = tags.find(',', start)) {
    out.push_back(trimmed(tags.substr(start, comma - start)));
    start = comma + 1;
  }
  // After a trailing comma start equals tags.size(), which substr accepts and answers with an
  // empty string, so "a," gives "a" and "".
  out.push_back(trimmed(tags.substr(start)));
  return out;
}

std::vector<std::string> swapTextures(const engine::UWorld* world, const std::string& tags,
                                      int tex_id, int component_id, int material_id) {
  std::vector<std::string> changed;
  if (world == nullptr) {
    return changed;
  }
  const std::vector<std::string> wanted = splitTags(tags);
  for (ATextureShuffleActor* actor : world->GetActorsOfClass<ATextureShuffleActor>()) {
    // One missing tag rules the actor out, and an empty entry counts as a tag, so a stray trailing
    // comma makes the selection come out empty.
    const bool tagged = std::all_of(wanted.begin(), wanted.end(), [actor](const std::string& tag) {
      return actor->ActorHasTag(tag);
    });
    if (tagged) {
      actor->CallFunction("SwapTexture",
                          {int64_t{tex_id}, int64_t{component_id}, int64_t{material_id}});
      changed.push_back(actor->GetName());
    }
  }
  return changed;
}

bool setLightIntensity(const engine::UWorld* world, const SceneObjectMap& map,
                       const std::string& light_name, float intensity) {
  engine::AActor* light = findMappedActor(world, map, light_name);
  if (light == nullptr) {
    return false;
  }
  // The value travels as text with six decimals: 2.5 is sent as "SetIntensity 2.500000".
  return light->CallFunctionByNameWithArguments(
      common_utils::Utils::formatString("SetIntensity %f", intensity), true);
}

}  // namespace qalt
