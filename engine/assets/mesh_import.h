#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/assets/texture.h"
#include "engine/core/color.h"
#include "engine/core/vector.h"

namespace engine {

// A standard 3D file read as one mesh: every mesh of every node of the file's hierarchy, placed
// by the node's transforms, in one frame. glTF 2.0 (.gltf, .glb with embedded or external
// buffers and textures), OBJ with its MTL materials, FBX, COLLADA, PLY, STL and the other
// formats the import library reads.
//
// Frames and units: glTF files are in metres with y up (the format says so) and become engine
// centimetres with z up: a point (x, y, z) of the file lands at 100 × (x, z, y) before `scale`.
// Other formats' coordinates are taken as engine units with z up, as they stand. `scale`
// multiplies either.
struct FImportedMesh {
  struct Material {
    std::string name;
    FLinearColor base_color{1, 1, 1, 1};
    // The base colour (or diffuse) texture, when the material has one.
    std::unique_ptr<UTexture2D> texture;
  };

  std::vector<FVector> vertices;
  // Three per triangle.
  std::vector<uint32_t> indices;
  // Per triangle: its material, an index into `materials`.
  std::vector<int32_t> sections;
  // Per vertex; empty when the file has no texture coordinates. v runs down the image.
  std::vector<FVector2D> uvs;
  // Per vertex, unit length.
  std::vector<FVector> normals;
  std::vector<Material> materials;
};

// Reads the file; a texture a material names is read from the file itself (embedded) or from
// the path it gives, relative to the file's folder. Throws std::runtime_error naming the file
// (and the texture) and saying what is wrong when it cannot be read, is malformed, names a
// texture that cannot be read, or holds no triangles.
FImportedMesh ImportMeshFile(const std::string& file, float scale = 1.0F);

}  // namespace engine
