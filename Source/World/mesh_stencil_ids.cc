/*
 * Gives meshes custom-depth stencil values derived from their names, and lets callers read or
 * replace those values by name. Each operation that takes a world gathers its meshes afresh
 * through meshesOf and names them with meshNameOf under the process-wide naming method. Only
 * initializeMeshStencilIDs applies the hash to meshes; later lookups read the value stored on the
 * mesh. Names are lower-cased before hashing, because the hash skips characters below 'a'.
 */
#include "Source/World/mesh_stencil_ids.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Source/World/name_pattern.h"
#include "corelib/foundation/string_utils.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/landscape.h"
#include "engine/framework/skinned_mesh_component.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"

namespace qalt {

namespace {

// A value other than kMeshNamedByAsset acts as naming by owner, since meshNameOf tests for that
// one value.
std::atomic<int> naming_method{kMeshNamedByOwner};

// Static-mesh components, then skinned-mesh components, then landscapes, as every walk visits
// them.
struct Meshes {
  std::vector<engine::UPrimitiveComponent*> components;
  std::vector<engine::ALandscapeProxy*> landscapes;
};

// Makes one full pass over the actors per kind, so a skinned mesh of the first actor still comes
// after a static mesh of the last. A null world gives empty lists, and the callers then simply
// find nothing.
Meshes meshesOf(engine::UWorld* world) {
  Meshes meshes;
  if (world == nullptr) {
    return meshes;
  }
  const std::vector<engine::AActor*> actors = world->GetActors();
  for (engine::AActor* actor : actors) {
    for (auto* component : actor->GetComponentsOfClass<engine::UStaticMeshComponent>()) {
      meshes.components.push_back(component);
    }
  }
  for (engine::AActor* actor : actors) {
    for (auto* component : actor->GetComponentsOfClass<engine::USkinnedMeshComponent>()) {
      meshes.components.push_back(component);
    }
  }
  for (engine::AActor* actor : actors) {
    if (auto* landscape = engine::Cast<engine::ALandscapeProxy>(actor)) {
      meshes.landscapes.push_back(landscape);
    }
  }
  return meshes;
}

void setComponentStencil(engine::UPrimitiveComponent& component, int value) {
  // Only the custom-depth switch is cleared here; the stencil value is not written, so
  // getMeshStencilID can still report the former id.
  if (value < 0) {
    component.SetRenderCustomDepth(false);
    return;
  }
  component.SetCustomDepthStencilValue(value);
  component.SetRenderCustomDepth(true);
}

// The next code point of UTF-8 text, so a non-ASCII letter counts once, as an engine
// character would.
uint32_t nextCodePoint(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) {
    return static_cast<uint8_t>(text[k]);
  };
  const uint8_t lead = byte(i++);
  // The lead byte tells how many continuation bytes follow, and the mask below keeps its payload
  // bits. For the bytes C3 A9, trailing is 1, the mask is 0x1F and code starts at 3; the loop then
  // gives 3 * 64 + 0x29 = 0xE9.
  int trailing = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  uint32_t code = trailing == 0 ? lead : lead & (0x3F >> trailing);
  // Stops at the end of the text or at a byte that is no continuation, so a cut-off sequence does
  // not swallow the next character.
  while (trailing-- > 0 && i < text.size() && (byte(i) & 0xC0) == 0x80) {
    code = (code << 6) | (byte(i++) & 0x3F);
  }
  return code;
}

// Empty names and the engine's "default_" meshes keep the id they have at start-up.
bool keepsItsId(const std::string& lower_case_name) {
  return lower_case_name.empty() || lower_case_name.rfind("default_", 0) == 0;
}

}  // namespace

void setMeshNamingMethod(int method) {
  naming_method = method;
}

int meshNamingMethod() {
  return naming_method;
}

std::string meshNameOf(const engine::UPrimitiveComponent& component) {
  if (meshNamingMethod() == kMeshNamedByAsset) {
    if (auto* static_mesh = engine::Cast<engine::UStaticMeshComponent>(&component)) {
      return static_mesh->GetStaticMesh() ? static_mesh->GetStaticMesh()->GetName() : "";
    }
    if (auto* skinned = engine::Cast<engine::USkinnedMeshComponent>(&component)) {
      return skinned->SkeletalMesh ? skinned->SkeletalMesh->GetName() : "";
    }
    return "";
  }
  return component.GetOwner() ? component.GetOwner()->GetName() : "";
}

std::string meshNameOf(const engine::ALandscapeProxy& landscape) {
  return landscape.GetName();
}

int hashedStencilId(const std::string& lower_case_name) {
  if (keepsItsId(lower_case_name)) {
    return -1;
  }
  // Wraps as a 32-bit engine integer would; only a name of millions of letters gets there.
  uint32_t h = 5;
  for (size_t i = 0; i < lower_case_name.size();) {
    const uint32_t code = nextCodePoint(lower_case_name, i);
    // For "cube_1" the sum is 5 + 99 + 117 + 98 + 101 = 420, and 420 % 256 = 164. '_' (95) and '1'
    // (49) are skipped, so "cube" and "cube_2" share that id.
    if (code >= 'a') {
      h += code;
    }
  }
  return static_cast<int32_t>(h) % 256;
}

void initializeMeshStencilIDs(engine::UWorld* world, bool override_existing) {
  const Meshes meshes = meshesOf(world);
  for (engine::UPrimitiveComponent* component : meshes.components) {
    // Comes before the id and name checks, so meshes that keep their id are drawn into custom
    // depth too.
    component->SetRenderCustomDepth(true);
    if (override_existing || component->GetCustomDepthStencilValue() == 0) {
      const std::string name = common_utils::Utils::toLowerCopy(meshNameOf(*component));
      // Without this test the -1 from hashedStencilId would reach setComponentStencil and switch
      // custom depth off again.
      if (!keepsItsId(name)) {
        setComponentStencil(*component, hashedStencilId(name));
      }
    }
  }
  for (engine::ALandscapeProxy* landscape : meshes.landscapes) {
    landscape->bRenderCustomDepth = true;
    for (engine::ULandscapeComponent* tile : landscape->GetLandscapeComponents()) {
      tile->SetRenderCustomDepth(true);
    }
    if (override_existing || landscape->CustomDepthStencilValue == 0) {
      const std::string name = common_utils::Utils::toLowerCopy(meshNameOf(*landscape));
      if (!keepsItsId(name)) {
        setLandscapeStencil(*landscape, hashedStencilId(name));
      }
    }
  }
}

int getMeshStencilID(engine::UWorld* world, const std::string& mesh_name) {
  const Meshes meshes = meshesOf(world);
  for (engine::UPrimitiveComponent* component : meshes.components) {
    // The argument is compared as given, so one with capital letters does not match. A match whose
    // value is -1 is passed over and the search goes on.
    if (common_utils::Utils::toLowerCopy(meshNameOf(*component)) == mesh_name &&
        component->GetCustomDepthStencilValue() != -1) {
      return component->GetCustomDepthStencilValue();
    }
  }
  for (engine::ALandscapeProxy* landscape : meshes.landscapes) {
    if (common_utils::Utils::toLowerCopy(meshNameOf(*landscape)) == mesh_name &&
        landscape->CustomDepthStencilValue != -1) {
      return landscape->CustomDepthStencilValue;
    }
  }
  return -1;
}

bool setMeshStencilIDs(engine::UWorld* world, const std::string& mesh_name, int object_id,
                       bool is_name_regex) {
  // Compiled first, so an invalid pattern changes nothing.
  std::unique_ptr<NamePattern> pattern;
  if (is_name_regex) {
    pattern = std::make_unique<NamePattern>(mesh_name, /*ignore_case=*/true);
  }
  const auto matches = [&](const std::string& name) {
    // Keeps a pattern such as ".*" from touching meshes that have no owner or asset to name them.
    if (name.empty()) {
      return false;
    }
    // The plain comparison heeds letter case, unlike getMeshStencilID: an actor "Cube_1" is
    // "Cube_1" here but "cube_1" there.
    return pattern ? pattern->matchesWhole(name) : name == mesh_name;
  };

  bool matched = false;
  const Meshes meshes = meshesOf(world);
  for (engine::UPrimitiveComponent* component : meshes.components) {
    if (matches(meshNameOf(*component))) {
      setComponentStencil(*component, object_id);
      matched = true;
    }
  }
  for (engine::ALandscapeProxy* landscape : meshes.landscapes) {
    if (matches(meshNameOf(*landscape))) {
      setLandscapeStencil(*landscape, object_id);
      matched = true;
    }
  }
  return matched;
}

void setLandscapeStencil(engine::ALandscapeProxy& landscape, int value) {
  const std::vector<engine::ULandscapeComponent*> tiles = landscape.GetLandscapeComponents();
  if (value < 0) {
    landscape.bRenderCustomDepth = false;
    for (engine::ULandscapeComponent* tile : tiles) {
      tile->SetRenderCustomDepth(false);
    }
    return;
  }
  // The field is assigned directly, so the limit is applied here: 300 is stored as 255.
  landscape.CustomDepthStencilValue = std::clamp(value, 0, 255);
  landscape.bRenderCustomDepth = true;
  for (engine::ULandscapeComponent* tile : tiles) {
    setComponentStencil(*tile, value);
  }
}

}  // namespace qalt
