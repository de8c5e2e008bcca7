/*
 * Finds actors and assets by name, loads classes and objects, and passes messages, console
 * commands and travel requests on to the engine. A context object stands for its world, and
 * worldOf and actorsOf turn a missing one into null or an empty list. Asset lookups go through the
 * registry of the global engine and find nothing while there is none. The checked loaders instead
 * report on screen and throw. The registration at the end makes five of the functions callable by
 * name.
 */
#include "Source/World/vonr_blueprint_lib.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "Source/World/name_pattern.h"
#include "corelib/foundation/string_utils.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/static_mesh.h"
#include "engine/core/engine_log.h"
#include "engine/core/strings.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/scene_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"

namespace qalt {

namespace {

engine::UWorld* worldOf(const engine::UObject* context) {
  return context == nullptr ? nullptr : context->GetWorld();
}

// A null context, or one without a world, gives an empty list, so callers can loop without
// checking.
std::vector<engine::AActor*> actorsOf(const engine::UObject* context) {
  engine::UWorld* world = worldOf(context);
  return world == nullptr ? std::vector<engine::AActor*>() : world->GetActors();
}

// Posts before throwing, so the failure is reported even if the exception is caught. Being
// noreturn, it lets the checked loaders end with a plain return of a non-null result.
[[noreturn]] void failLoad(const std::string& message) {
  logMessageText("Load: ", message, LogDebugLevel::Failure, 60);
  throw std::invalid_argument(message);
}

}  // namespace

engine::AActor* UVonrBlueprintLib::findActorByName(const engine::UObject* context,
                                                   const std::string& name) {
  for (engine::AActor* actor : actorsOf(context)) {
    // The first actor to match either way wins: one tagged with the name is returned ahead of a
    // later one that bears it.
    if (actor->ActorHasTag(name) || actor->GetName() == name) {
      return actor;
    }
  }
  return nullptr;
}

std::vector<std::string> UVonrBlueprintLib::listMatchingActors(const engine::UObject* context,
                                                               const std::string& pattern) {
  // Built before the actors are read, so an invalid pattern throws even without a world. As whole
  // names are matched, Wall does not find Wall2, while Wall.* finds both.
  const NamePattern expression(pattern, /*ignore_case=*/false);
  std::vector<std::string> names;
  for (engine::AActor* actor : actorsOf(context)) {
    if (expression.matchesWhole(actor->GetName())) {
      names.push_back(actor->GetName());
    }
  }
  return names;
}

std::vector<std::string> UVonrBlueprintLib::ListWorldsInRegistry() {
  std::vector<std::string> names;
  if (engine::GEngine == nullptr) {
    return names;
  }
  engine::FARFilter filter;
  filter.ClassNames = {"World"};
  filter.bRecursivePaths = true;
  for (const engine::FAssetData& asset : engine::GEngine->GetAssetRegistry().GetAssets(filter)) {
    // Only the short name is kept, so levels of the same name in different folders appear as equal
    // entries.
    names.push_back(asset.AssetName);
  }
  return names;
}

engine::UClass* UVonrBlueprintLib::loadClassChecked(const std::string& path) {
  engine::UClass* cls = engine::LoadClass(path);
  if (cls == nullptr) {
    failLoad("Failed to load asset class - " + path);
  }
  return cls;
}

engine::UObject* UVonrBlueprintLib::loadObjectChecked(const std::string& path) {
  engine::UObject* object = engine::LoadObject(path);
  if (object == nullptr) {
    failLoad("Failed to load asset object - " + path);
  }
  return object;
}

engine::UStaticMesh* UVonrBlueprintLib::findStaticMeshAsset(const std::string& name) {
  if (engine::GEngine == nullptr) {
    return nullptr;
  }
  engine::FARFilter filter;
  filter.ClassNames = {"StaticMesh"};
  filter.bRecursivePaths = true;
  for (const engine::FAssetData& asset : engine::GEngine->GetAssetRegistry().GetAssets(filter)) {
    engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Log,
                      "Asset path: " + asset.PackagePath);
    if (asset.AssetName == name) {
      // The first equal name ends the search, even when the asset does not come back as a static
      // mesh and the result is null.
      return engine::Cast<engine::UStaticMesh>(asset.GetAsset());
    }
  }
  return nullptr;
}

std::string UVonrBlueprintLib::objectNameUtf8(const engine::UObject* object) {
  return object == nullptr ? std::string() : object->GetName();
}

void UVonrBlueprintLib::LogMessage(const std::string& prefix, const std::string& suffix,
                                   LogDebugLevel level, float persist_seconds) {
  logMessageText(prefix, suffix, level, persist_seconds);
}

bool UVonrBlueprintLib::spawnPlayer(engine::UWorld* context) {
  if (context == nullptr)
    return false;
  const std::vector<engine::APlayerStart*> starts =
      context->GetActorsOfClass<engine::APlayerStart>();
  if (starts.size() < 2)
    return false;
  for (engine::APlayerStart* start : starts) {
    if (common_utils::Utils::toLowerCopy(start->GetName()) != "superstart")
      continue;
    // A start without a root component adds no shift. Otherwise, with the origin at x 1000 and the
    // start at x 500, the origin requested is x 1500.
    const engine::USceneComponent* root = start->GetRootComponent();
    const engine::FIntVector shift(root ? root->GetComponentLocation() : engine::FVector());
    // Locations are relative to the current origin; the request is absolute.
    const engine::FIntVector& current = context->OriginLocation();
    // The move waits for the next frame, so the player is placed below in the coordinates that
    // hold now, the same ones the start's location is given in.
    context->RequestNewWorldOrigin(current + shift);
    // The player starts there: its controller, and so the view of a player without a pawn.
    if (engine::APlayerController* player = context->GetFirstPlayerController())
      player->SetActorLocationAndRotation(start->GetActorLocation(), start->GetActorRotation());
    return true;
  }
  return false;
}

bool UVonrBlueprintLib::RunConsoleCommand(const engine::UObject* context,
                                          const std::string& command) {
  engine::UWorld* world = worldOf(context);
  engine::APlayerController* controller =
      world == nullptr ? nullptr : world->GetFirstPlayerController();
  if (controller == nullptr) {
    return false;
  }
  controller->ConsoleCommand(command, /*write_to_log=*/true);
  return true;
}

bool UVonrBlueprintLib::loadLevel(const engine::UObject* context, const std::string& level_name) {
  engine::UWorld* world = worldOf(context);
  // A null world is no reason to refuse: it only skips the open-level test, and travel can still
  // be requested.
  if (level_name.empty() || engine::GEngine == nullptr) {
    return false;
  }
  // The canonical name makes a package path of the open level count as that level too.
  const std::string level = engine::GEngine->GetAssetRegistry().FindLevelName(level_name);
  // With First open, both "first" and a package path that resolves to First are turned away here.
  if (world != nullptr && (engine::EqualsIgnoreCase(level_name, world->GetMapName()) ||
                           engine::EqualsIgnoreCase(level, world->GetMapName()))) {
    return false;
  }
  // An empty name from the registry lookup means there is no such level, and stops before
  // OpenLevel.
  return !level.empty() && engine::GEngine->OpenLevel(level);
}

namespace {

// The static functions blueprints call by name; the object they are called on is not used.
void addCallableFunctions(engine::UClass& cls) {
  using engine::FunctionFlag;
  using engine::MakeStaticFunction;
  using L = UVonrBlueprintLib;
  cls.AddFunction(
      MakeStaticFunction("ListWorldsInRegistry", &L::ListWorldsInRegistry, {}, FunctionFlag::Pure));
  cls.AddFunction(MakeStaticFunction("loadLevel", &L::loadLevel, {"context", "level_name"}));
  cls.AddFunction(MakeStaticFunction("LogMessage", &L::LogMessage,
                                     {"prefix", "suffix", "level", "persist_sec"}));
  // Held in a variable because the class of its first parameter, context, is changed before the
  // function is added.
  engine::FFunctionInfo run =
      MakeStaticFunction("RunConsoleCommand", &L::RunConsoleCommand, {"context", "command"});
  // Blueprints pass an actor; any object of a world serves.
  run.params[0].object_class = &engine::AActor::StaticClass;
  cls.AddFunction(std::move(run));
  cls.AddFunction(MakeStaticFunction("spawnPlayer", &L::spawnPlayer, {"context"}));
}

}  // namespace

QALT_IMPLEMENT_CLASS(UVonrBlueprintLib, "VonrBlueprintLib", "Vonrel", addCallableFunctions)

}  // namespace qalt
