/*
 * Finds, moves, scales, spawns and destroys scene actors by name. spawnSceneObject settles the
 * name first, spawns through one of two helpers and then files the actor in the map, which is the
 * state these operations share. Pose and scale calls see only actors in that map, while
 * destroySceneObject searches further and then removes the entries. The digit helpers at the top
 * serve uniqueSpawnName.
 */
#include "Source/World/scene_object_ops.h"

#include <algorithm>

#include "Source/World/vonr_blueprint_lib.h"
#include "Source/ned_helpers.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/actor.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/static_mesh_component.h"

namespace qalt {

namespace {

engine::FVector toEngineScale(const Vec3f& scale) {
  return engine::FVector(scale.x(), scale.y(), scale.z());
}

// The digits that end `name` without their leading zeros ("" when it ends in none or in zeros
// only), so numbers of any length compare and grow without overflow.
std::string trailingNumber(const std::string& name) {
  size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') {
    --start;
  }
  // For "Cube007" start is 4 and first_nonzero is 6, which gives "7". For "Cube" start equals the
  // length, nothing is found and the result is "".
  const size_t first_nonzero = name.find_first_not_of('0', start);
  return first_nonzero == std::string::npos ? std::string() : name.substr(first_nonzero);
}

bool numberLess(const std::string& a, const std::string& b) {
  // Holds only for numbers without leading zeros, as trailingNumber returns them: the longer one
  // is then the larger. Plain string order would put "10" before "9".
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// `number` (decimal digits, "" for zero) plus one.
std::string incremented(std::string number) {
  for (size_t i = number.size(); i > 0; --i) {
    if (number[i - 1] != '9') {
      ++number[i - 1];
      return number;
    }
    // A 9 turns to 0 and the carry moves left, so "199" becomes "200". When the digits run out, a
    // 1 goes in front: "99" gives "100" and "" gives "1".
    number[i - 1] = '0';
  }
  return "1" + number;
}

// Places a freshly spawned actor: spawned at the origin, it is moved as a teleport so it
// neither sweeps into what lies between nor drags physics state along.
void teleportTo(engine::AActor* actor, const engine::FTransform& transform) {
  actor->SetActorLocationAndRotation(transform.Translation, transform.Rotation, false, nullptr,
                                     engine::ETeleportType::TeleportPhysics);
}

}  // namespace

engine::AActor* findSceneActor(const engine::UWorld* world, const SceneObjectMap& map,
                               const std::string& name) {
  // An entry whose actor is gone yields null here, so the search by tag or exact name still runs.
  if (engine::AActor* mapped = findMappedActor(world, map, name)) {
    return mapped;
  }
  return UVonrBlueprintLib::findActorByName(world, name);
}

Pose3D sceneObjectPose(const engine::UWorld* world, const SceneObjectMap& map,
                       const GlobalNedTransform& ned, const std::string& name) {
  const engine::AActor* actor = findMappedActor(world, map, name);
  if (actor == nullptr) {
    return nanPose();
  }
  return ned.toGlobalNed(actor->GetActorLocation(), actor->GetActorQuat());
}

bool setSceneObjectPose(const engine::UWorld* world, const SceneObjectMap& map,
                        const GlobalNedTransform& ned, const std::string& name, const Pose3D& pose,
                        bool teleport) {
  engine::AActor* actor = findMappedActor(world, map, name);
  if (actor == nullptr) {
    return false;
  }
  const engine::FTransform target = ned.fromGlobalNed(pose);
  // No hit result is collected, so the caller is not told what blocked a sweep.
  return actor->SetActorLocationAndRotation(
      target.Translation, target.Rotation, /*sweep=*/!teleport, nullptr,
      teleport ? engine::ETeleportType::TeleportPhysics : engine::ETeleportType::None);
}

Vec3f sceneObjectScale(const engine::UWorld* world, const SceneObjectMap& map,
                       const std::string& name) {
  const engine::AActor* actor = findMappedActor(world, map, name);
  if (actor == nullptr) {
    return Vec3f(0, 0, 0);
  }
  const engine::FVector scale = actor->GetActorScale3D();
  return Vec3f(static_cast<float>(scale.X), static_cast<float>(scale.Y),
               static_cast<float>(scale.Z));
}

bool setSceneObjectScale(const engine::UWorld* world, const SceneObjectMap& map,
                         const std::string& name, const Vec3f& scale) {
  engine::AActor* actor = findMappedActor(world, map, name);
  if (actor == nullptr) {
    return false;
  }
  actor->SetActorScale3D(toEngineScale(scale));
  return true;
}

std::string uniqueSpawnName(const engine::UWorld* world, const std::string& requested) {
  // The name enters the pattern unescaped, so a '.' in it stands for nearly any character and can
  // bring in names that do not contain the text itself.
  const std::vector<std::string> matches =
      UVonrBlueprintLib::listMatchingActors(world, ".*" + requested + ".*");
  if (matches.empty()) {
    return requested;
  }
  std::string largest;
  for (const std::string& name : matches) {
    // With live actors "Cube", "Cube02" and "MyCube7" the numbers are "", "2" and "7", so a
    // request for "Cube" ends as "Cube8".
    largest = std::max(largest, trailingNumber(name), numberLess);
  }
  // The number is added to the whole requested name, its own digits included: "Cube1" beside a
  // single match "Cube1" becomes "Cube12".
  return requested + incremented(largest);
}

engine::AActor* spawnStaticMeshActor(engine::UWorld* world,
                                     const engine::FActorSpawnParameters& params,
                                     const engine::FTransform& transform, const Vec3f& scale,
                                     engine::UStaticMesh* mesh) {
  engine::AActor* actor =
      world->SpawnActor(engine::AActor::StaticClass(), engine::FTransform(), params);
  if (actor == nullptr) {
    return nullptr;
  }
  if (!actor->IsPendingKill()) {
    auto* component = actor->NewComponent<engine::UStaticMeshComponent>();
    component->SetStaticMesh(mesh);
    component->SetRelativeScale3D(toEngineScale(scale));
    // A component with static mobility is not meant to move at run time, which the teleport below
    // and later pose changes require.
    component->SetMobility(engine::EComponentMobility::Movable);
    actor->SetRootComponent(component);
    component->RegisterComponent();
  }
  // Must follow SetRootComponent, because an actor takes its location and rotation from its root.
  // The scale inside the transform is not used; the size comes from the separate scale argument.
  teleportTo(actor, transform);
  return actor;
}

engine::AActor* spawnBlueprintActor(engine::UWorld* world,
                                    const engine::FActorSpawnParameters& params,
                                    const engine::FTransform& transform,
                                    const engine::UClass* blueprint_class) {
  if (blueprint_class == nullptr) {
    return nullptr;
  }
  engine::AActor* actor = world->SpawnActor(blueprint_class, engine::FTransform(), params);
  if (actor != nullptr) {
    teleportTo(actor, transform);
  }
  return actor;
}

bool spawnSceneObject(engine::UWorld* world, SceneObjectMap& map, std::string& object_name,
                      const engine::FAssetData& asset, const engine::FTransform& transform,
                      const Vec3f& scale, bool physics_enabled, bool is_blueprint) {
  // Changes the caller's string even if the spawn then fails. The same name goes to the spawn
  // parameters and the map key, so the two agree.
  object_name = uniqueSpawnName(world, object_name);
  engine::FActorSpawnParameters params;
  params.Name = object_name;
  engine::AActor* actor = nullptr;
  if (is_blueprint) {
    // The blueprint's generated class is made when the class is loaded.
    if (engine::Cast<engine::UBlueprint>(asset.GetAsset()) != nullptr) {
      actor = spawnBlueprintActor(world, params, transform, engine::LoadClass(asset.ObjectPath));
    }
  } else if (auto* mesh = engine::Cast<engine::UStaticMesh>(asset.GetAsset())) {
    actor = spawnStaticMeshActor(world, params, transform, scale, mesh);
  }
  // The helpers can return an actor that is already pending kill; leaving here keeps it out of the
  // map.
  if (actor == nullptr || actor->IsPendingKill()) {
    return false;
  }
  map[object_name] = actor;
  for (engine::UPrimitiveComponent* primitive :
       actor->GetComponentsOfClass<engine::UPrimitiveComponent>()) {
    primitive->SetSimulatePhysics(physics_enabled);
  }
  return true;
}

bool destroySceneObject(engine::UWorld* world, SceneObjectMap& map, const std::string& name,
                        const std::vector<const engine::AActor*>& vehicle_pawns) {
  engine::AActor* actor = findSceneActor(world, map, name);
  bool destroyed = false;
  if (actor != nullptr &&
      std::find(vehicle_pawns.begin(), vehicle_pawns.end(), actor) == vehicle_pawns.end()) {
    destroyed = actor->Destroy();
    if (destroyed) {
      // Done before the garbage collection below, while the actor can still be compared; refersTo
      // recognises it although it is already pending kill.
      forgetMappedActor(map, actor);
    }
  }
  if (world != nullptr) {
    world->ForceGarbageCollection(true);
  }
  return destroyed;
}

}  // namespace qalt
