#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/static_mesh_render_data.h"
#include "engine/core/box.h"
#include "engine/object/object.h"
#include "engine/render/scene_surface.h"

namespace engine {

class UMaterialInterface;

// Triangle geometry in the mesh's own space (engine units), with one material slot per section.
// The simple collision of a mesh is its bounding box, the complex collision its triangles.
class UStaticMesh : public UObject {
  QALT_DECLARE_CLASS(UStaticMesh, UObject)

 public:
  std::string GetPathName() const override { return path_; }
  void SetPathName(std::string path) { path_ = std::move(path); }

  const std::vector<FVector>& GetVertices() const { return vertices_; }
  // Three indices per triangle; triangle i belongs to section GetTriangleSections()[i].
  const std::vector<uint32_t>& GetIndices() const { return indices_; }
  const std::vector<int32_t>& GetTriangleSections() const { return sections_; }
  size_t NumTriangles() const { return indices_.size() / 3; }
  const FBox& GetBoundingBox() const { return bounds_; }
  // Meshes here have one level of detail, LOD 0: the vertices and indices above. A mesh without
  // triangles has none and no render data to read back.
  int32_t GetNumLODs() const { return NumTriangles() > 0 ? 1 : 0; }
  bool HasValidRenderData() const { return GetNumLODs() > 0 && !vertices_.empty(); }
  // The render thread's buffers of the current geometry, replaced (not changed) by
  // SetGeometry, so a render command holding them reads a whole mesh. Game thread.
  std::shared_ptr<const FStaticMeshRenderData> GetRenderData() const { return render_data_; }

  // What the mesh was built as: a primitive keeps its exact shape for collision queries.
  enum class EPrimitive : uint8_t { None, Box, Sphere, Cylinder, Plane };
  EPrimitive GetPrimitive() const { return primitive_; }
  // Box and plane: full size (plane z 0); sphere: radius in X; cylinder: radius in X, height in Z.
  const FVector& GetPrimitiveSize() const { return primitive_size_; }

  int32_t GetNumMaterialSlots() const { return static_cast<int32_t>(materials_.size()); }
  UMaterialInterface* GetMaterial(int32_t slot) const;
  void SetMaterial(int32_t slot, UMaterialInterface* material);

  // Texture coordinates and unit normals per vertex; empty when the mesh has none.
  const std::vector<FVector2D>& GetUVs() const { return uvs_; }
  const std::vector<FVector>& GetNormals() const { return normals_; }
  // What the renderer reads of the current geometry (texture coordinates, normals, sections);
  // replaced, not changed, by SetGeometry.
  std::shared_ptr<const FMeshSurface> GetMeshSurface() const { return surface_; }

  // Replaces the geometry; throws std::invalid_argument when an index is out of range, the
  // index count is not a multiple of three, or texture coordinates or normals are given for
  // another number of vertices. Sections default to 0; slots grow to cover them.
  void SetGeometry(std::vector<FVector> vertices, std::vector<uint32_t> indices,
                   std::vector<int32_t> sections = {}, std::vector<FVector2D> uvs = {},
                   std::vector<FVector> normals = {});

  // Primitives, centred on the origin: a box of the given full size, a UV sphere, a cylinder
  // along z and a plane in z = 0 facing up.
  static void BuildBox(UStaticMesh& mesh, const FVector& size);
  static void BuildSphere(UStaticMesh& mesh, float radius, int segments = 24, int rings = 12);
  static void BuildCylinder(UStaticMesh& mesh, float radius, float height, int segments = 24);
  static void BuildPlane(UStaticMesh& mesh, float size_x, float size_y);
  // Reads a standard 3D file (glTF, OBJ with MTL, FBX, …; engine/assets/mesh_import.h has the
  // frames and units) with its texture coordinates and normals, one section and material slot
  // per material of the file: each a material (owned by the mesh) with the file's base colour
  // and texture. Throws std::runtime_error naming the file and what is wrong.
  static void Import(UStaticMesh& mesh, const std::string& file, float scale = 1.0f);

 private:
  std::shared_ptr<const FMeshSurface> MakeMeshSurface() const;

  std::string path_;
  EPrimitive primitive_ = EPrimitive::None;
  FVector primitive_size_;
  std::vector<FVector> vertices_;
  std::vector<uint32_t> indices_;
  std::vector<int32_t> sections_;
  std::vector<FVector2D> uvs_;
  std::vector<FVector> normals_;
  std::shared_ptr<const FMeshSurface> surface_ = std::make_shared<FMeshSurface>();
  std::vector<UMaterialInterface*> materials_;
  FBox bounds_;
  std::shared_ptr<const FStaticMeshRenderData> render_data_ =
      std::make_shared<FStaticMeshRenderData>();
};

}  // namespace engine
