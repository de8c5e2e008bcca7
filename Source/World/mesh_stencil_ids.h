#pragma once

#include <string>

namespace engine {
class ALandscapeProxy;
class UPrimitiveComponent;
class UWorld;
}  // namespace engine

namespace qalt {

// Segmentation ids are the custom-depth stencil values (0..255) of the meshes. Three kinds of
// mesh are visited, always in this order: static-mesh components, skinned-mesh components and
// landscapes, each in the world's actor order. All functions run on the game thread.

// How meshes are named: 0 after the owning actor, 1 after the mesh asset. Process-wide, set at
// the sim mode's start.
enum MeshNamingMethod : int { kMeshNamedByOwner = 0, kMeshNamedByAsset = 1 };
void setMeshNamingMethod(int method);
int meshNamingMethod();

// The mesh's name under the naming method (a landscape is always named itself); empty when the
// owner or asset is missing. Not lower-cased.
std::string meshNameOf(const engine::UPrimitiveComponent& component);
std::string meshNameOf(const engine::ALandscapeProxy& landscape);

// The start-up id of a lower-cased mesh name: 5 plus the codes of its characters from 'a' up,
// modulo 256; -1 for a name that is empty or begins with "default_" (left alone).
int hashedStencilId(const std::string& lower_case_name);

// Gives each mesh the hashed id of its name, switching custom depth on; a mesh that already has
// a non-zero id keeps it unless `override_existing`.
void initializeMeshStencilIDs(engine::UWorld* world, bool override_existing);

// The id of the first mesh whose lower-cased name equals `mesh_name` exactly; -1 when none.
int getMeshStencilID(engine::UWorld* world, const std::string& mesh_name);

// Sets `object_id` (clamped to 0..255) on every mesh named `mesh_name` exactly, or, with
// `is_name_regex`, on every mesh whose whole name matches it as an ECMAScript pattern, letter
// case ignored; a negative id switches custom depth off instead. True when a mesh matched.
// Throws std::invalid_argument for an invalid pattern, changing nothing.
bool setMeshStencilIDs(engine::UWorld* world, const std::string& mesh_name, int object_id,
                       bool is_name_regex);

// A negative value switches the landscape's custom depth off; otherwise it becomes the stencil
// value (clamped to 0..255) of the landscape and each of its tiles, with custom depth on.
void setLandscapeStencil(engine::ALandscapeProxy& landscape, int value);

}  // namespace qalt
