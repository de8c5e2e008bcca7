/*
 * Reads a level's JSON and turns it into actors in a world. ReadLevelFile checks only that the top
 * level is an object; PopulateWorldFromLevel checks fields as it reaches them, so a throw partway
 * leaves the world holding what was spawned so far. The work goes in three steps: the world
 * settings, a pass that spawns each actor and applies its description, and a second pass that
 * applies properties once all the names exist.
 */
#include "engine/assets/level_loader.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "engine/assets/actor_description.h"
#include "engine/assets/asset_loader.h"
#include "engine/framework/actor.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"

namespace engine {

using json = nlohmann::ordered_json;

json ReadLevelFile(const std::string& file) {
  std::ifstream in(file);
  if (!in)
    throw std::runtime_error("cannot open level file " + file);
  json level;
  try {
    level = json::parse(in);
  } catch (const json::exception& e) {
    // Turns the parser's exception into the type the other failures use, with the file name in
    // front.
    throw std::runtime_error("level file " + file + " is not valid JSON: " + e.what());
  }
  if (!level.is_object())
    throw std::runtime_error("level file " + file + " must hold an object");
  return level;
}

void PopulateWorldFromLevel(UWorld& world_ref, const std::string& map_name, const json& level) {
  UWorld* world = &world_ref;
  world->InitializeLevel(map_name, "/Game/Maps/" + map_name);
  const std::string where = "level " + map_name;

  // A missing key counts as having settings; only an explicit null skips the actor. The contains
  // test has to come first, because operator[] on a const object must not be given a key it lacks.
  const bool has_settings = !level.contains("world_settings") || !level["world_settings"].is_null();
  if (has_settings) {
    FActorSpawnParameters params;
    params.Name = "WorldSettings";
    auto* settings =
        Cast<AWorldSettings>(world->SpawnActor(AWorldSettings::StaticClass(), {}, params));
    world->SetWorldSettings(settings);
    if (level.contains("world_settings")) {
      const json& ws = level["world_settings"];
      if (!ws.is_object()) {
        throw std::invalid_argument(where + ": \"world_settings\" must be an object or null");
      }
      if (ws.contains("world_to_meters")) {
        // The sign is tested after conversion to float, so 0, -5 and a number like 1e-60, which
        // rounds to 0 as a float, are all refused.
        if (!ws["world_to_meters"].is_number() || !(ws["world_to_meters"].get<float>() > 0)) {
          throw std::invalid_argument(where + ": \"world_to_meters\" is " +
                                      ws["world_to_meters"].dump() +
                                      ", expected a positive number");
        }
        settings->WorldToMeters = ws["world_to_meters"].get<float>();
      }
      if (ws.contains("time_dilation")) {
        if (!ws["time_dilation"].is_number() || !(ws["time_dilation"].get<float>() > 0)) {
          throw std::invalid_argument(where + ": \"time_dilation\" is " +
                                      ws["time_dilation"].dump() + ", expected a positive number");
        }
        settings->TimeDilation = ws["time_dilation"].get<float>();
      }
      if (ws.contains("game_mode")) {
        const std::string mode = ws["game_mode"].get<std::string>();
        // An unknown name and a class not derived from AGameModeBase end the same way, and the
        // level still loads; an unknown actor class further down throws instead.
        settings->DefaultGameMode = LoadClass(mode);
        if (settings->DefaultGameMode == nullptr ||
            !settings->DefaultGameMode->IsChildOf(AGameModeBase::StaticClass())) {
          // A game mode the build does not have: play with the engine default instead.
          settings->DefaultGameMode = nullptr;
        }
      }
    }
  }

  if (!level.contains("actors"))
    return;
  const json& actors = level["actors"];
  if (!actors.is_array())
    throw std::invalid_argument(where + ": \"actors\" must be a list");
  // The pointers lead into `level`, which is not changed during the call, so the second pass can
  // still read each description through them.
  std::vector<std::pair<AActor*, const json*>> spawned;
  for (size_t i = 0; i < actors.size(); ++i) {
    const json& desc = actors[i];
    // The index counts from 0 in file order: the second entry of Qalt is reported as "level Qalt,
    // actor #1".
    const std::string what = where + ", actor #" + std::to_string(i);
    if (!desc.is_object() || !desc.contains("class") || !desc["class"].is_string()) {
      throw std::invalid_argument(what + ": needs an object with a \"class\"");
    }
    const std::string class_name = desc["class"].get<std::string>();
    UClass* cls = LoadClass(class_name);
    if (cls == nullptr || !cls->IsChildOf(AActor::StaticClass())) {
      throw std::invalid_argument(what + ": \"" + class_name + "\" is not an actor class");
    }
    FActorSpawnParameters params;
    if (desc.contains("name")) {
      if (!desc["name"].is_string())
        throw std::invalid_argument(what + ": \"name\" must be text");
      params.Name = desc["name"].get<std::string>();
      // The world is asked, not the list of spawned actors, so a name held by something other than
      // an earlier entry is refused too.
      if (world->IsNameHeld(params.Name)) {
        throw std::invalid_argument(what + ": the name " + params.Name + " is used twice");
      }
    }
    AActor* actor = world->SpawnActor(cls, ReadDescriptionTransform(desc, what), params);
    if (actor == nullptr)
      throw std::invalid_argument(what + ": " + class_name + " did not spawn");
    ApplyActorDescription(*actor, desc, AssetResolver());
    spawned.emplace_back(actor, &desc);
  }
  // Properties last: they may name actors that come later in the file.
  UWorld* raw = world;
  // A leading slash marks an asset path; other text, empty included, is taken as an actor name in
  // this world. "/Game/Meshes/Cube.Cube" goes to LoadObject, "Door" to FindActorByName.
  FObjectResolver resolve = [raw](const std::string& text) -> UObject* {
    if (!text.empty() && text[0] == '/')
      return LoadObject(text);
    return raw->FindActorByName(text);
  };
  for (const auto& [actor, desc] : spawned) {
    if (desc->contains("properties"))
      ApplyProperties(*actor, (*desc)["properties"], resolve);
  }
}

}  // namespace engine
