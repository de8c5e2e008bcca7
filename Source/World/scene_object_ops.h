#pragma once

#include <string>
#include <vector>

#include "Source/World/scene_name_maps.h"
#include "Source/global_ned_transform.h"
#include "corelib/foundation/value_types.h"
#include "engine/core/transform.h"
#include "engine/framework/world.h"

namespace engine {
class AActor;
class UClass;
class UStaticMesh;
}  // namespace engine

namespace qalt {

// The game-thread bodies of the world API's scene-object operations. Poses are global NED
// (metres) through the sim mode's NED transform; names arrive as UTF-8. Pose and scale find
// their actor in the scene-object map only; destroy and the material operations also look by
// tag or exact name (findSceneActor). Game thread only.

// The map's actor under the name, else the first actor carrying the name as a tag or as its
// exact name; null when none.
engine::AActor* findSceneActor(const engine::UWorld* world, const SceneObjectMap& map,
                               const std::string& name);

// The root component's location and rotation (origin and no rotation without a root); every
// component NaN when the map does not hold the name.
Pose3D sceneObjectPose(const engine::UWorld* world, const SceneObjectMap& map,
                       const GlobalNedTransform& ned, const std::string& name);

// Teleport: moved without a sweep, carrying physics state along; otherwise swept, stopping at
// the first blocking hit. The engine's answer; false when the map does not hold the name.
bool setSceneObjectPose(const engine::UWorld* world, const SceneObjectMap& map,
                        const GlobalNedTransform& ned, const std::string& name, const Pose3D& pose,
                        bool teleport);

// The root's world scale ((1, 1, 1) without a root); (0, 0, 0) when the map does not hold the
// name.
Vec3f sceneObjectScale(const engine::UWorld* world, const SceneObjectMap& map,
                       const std::string& name);
// False when the map does not hold the name.
bool setSceneObjectScale(const engine::UWorld* world, const SceneObjectMap& map,
                         const std::string& name, const Vec3f& scale);

// The requested name, or, when live actors' names contain it (the name is used as a regular
// expression inside ".*….*"), the name followed by one more than the largest number that ends
// any of those names (0 when none ends in digits): Cube → Cube1 beside Cube, Cube8 beside MyCube7.
// Throws std::invalid_argument when the name makes an invalid regular expression.
std::string uniqueSpawnName(const engine::UWorld* world, const std::string& requested);

// A plain actor at the engine origin that gets a movable static-mesh root component holding the
// mesh at `scale`, then is teleported to the transform's location and rotation. Null when the
// world spawns nothing (a held name, for one).
engine::AActor* spawnStaticMeshActor(engine::UWorld* world,
                                     const engine::FActorSpawnParameters& params,
                                     const engine::FTransform& transform, const Vec3f& scale,
                                     engine::UStaticMesh* mesh);
// An actor of the blueprint's class at the engine origin, then teleported to the transform's
// location and rotation; a blueprint keeps its own scale. Null when nothing was spawned.
engine::AActor* spawnBlueprintActor(engine::UWorld* world,
                                    const engine::FActorSpawnParameters& params,
                                    const engine::FTransform& transform,
                                    const engine::UClass* blueprint_class);

// The spawn body: makes `object_name` unique, spawns the asset (a blueprint's class when
// `is_blueprint`, else a static mesh; an asset of the other kind spawns nothing), files the
// actor in the map under the final name and switches physics simulation of every primitive on
// or off. False when nothing was spawned.
bool spawnSceneObject(engine::UWorld* world, SceneObjectMap& map, std::string& object_name,
                      const engine::FAssetData& asset, const engine::FTransform& transform,
                      const Vec3f& scale, bool physics_enabled, bool is_blueprint);

// The destroy body: the actor found with findSceneActor is destroyed and every map entry
// referring to it goes; a full purge is asked for in every case. A vehicle pawn is refused, since
// its adapter would be left holding a destroyed actor. True when the actor is now pending
// destruction.
bool destroySceneObject(engine::UWorld* world, SceneObjectMap& map, const std::string& name,
                        const std::vector<const engine::AActor*>& vehicle_pawns);

}  // namespace qalt
