#pragma once

// What the renderer shades a component's surface with, as the collision scene keeps it beside
// the component's geometry (collision::ComponentDesc::surface): its materials by slot and, for
// a triangle mesh, the texture coordinates, normals and material slot of its triangles.
// Immutable once made; a change of material or texture makes a new one at the next commit.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "engine/assets/texture_mips.h"

namespace engine {

class UMaterialInterface;
class UPrimitiveComponent;

// One material as the Scene image shows it: a base colour (linear) times its texture, if any,
// sampled at the surface's texture coordinates times `tiling`.
struct FSurfaceMaterial {
  Eigen::Array3f base_color = Eigen::Array3f::Constant(0.5F);
  std::shared_ptr<const FTextureMips> texture;
  Eigen::Array2f tiling = Eigen::Array2f::Ones();

  bool operator==(const FSurfaceMaterial& o) const {
    return (base_color == o.base_color).all() && texture == o.texture && (tiling == o.tiling).all();
  }

  // The material's base colour ("BaseColor"), the texture of its first texture parameter and
  // its "Tiling" vector parameter (R along u, G along v); grey for none.
  static FSurfaceMaterial Of(const UMaterialInterface* material);
};

// The surface attributes of a triangle mesh, in the mesh's own frame, indexed like its
// vertices and triangles.
struct FMeshSurface {
  // Per vertex; empty when the mesh has none (its textures then show their average).
  std::vector<Eigen::Vector2f> uvs;
  // Per vertex, unit length; empty when the mesh has none (faces are shaded flat).
  std::vector<Eigen::Vector3f> normals;
  // Per triangle: the material slot.
  std::vector<int32_t> sections;
  // Per triangle: texture-coordinate units per mesh unit of length (for mip selection); 0 where
  // the triangle has no texture coordinates.
  std::vector<float> uv_density;
};

struct FComponentSurface {
  // By slot; never empty.
  std::vector<FSurfaceMaterial> materials;
  // Triangle meshes only.
  std::shared_ptr<const FMeshSurface> mesh;

  bool operator==(const FComponentSurface& o) const {
    return materials == o.materials && mesh == o.mesh;
  }
};

// Game thread: the surface of a component as its materials are now.
std::shared_ptr<const FComponentSurface> MakeComponentSurface(
    const UPrimitiveComponent& component, std::shared_ptr<const FMeshSurface> mesh);

}  // namespace engine
