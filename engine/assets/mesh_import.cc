/*
 * Reads a 3D model file through Assimp and flattens its node tree into one triangle mesh with
 * materials. ImportMeshFile loads the scene and converts its materials and textures; AppendNode
 * then walks the nodes from the root, carrying the combined transform down and appending to shared
 * arrays. The checks for missing triangles and non-finite vertices run on the finished result. An
 * error from a texture gains the material's name and the file's name on its way out.
 */
#include "engine/assets/mesh_import.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "engine/assets/texture.h"
#include "engine/core/strings.h"

namespace engine {
namespace {

// glTF is in metres with y up; the engine in centimetres with z up.
constexpr float kGltfUnitsPerMetre = 100.0F;

bool IsGltf(const std::string& file) {
  const std::string extension = ToLowerAscii(std::filesystem::path(file).extension().string());
  return extension == ".gltf" || extension == ".glb";
}

FLinearColor BaseColourOf(const aiMaterial& material) {
  aiColor4D colour(1, 1, 1, 1);
  // A failed Get leaves `colour` as it was, so a material with neither key comes out white.
  if (material.Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS)
    material.Get(AI_MATKEY_COLOR_DIFFUSE, colour);
  return FLinearColor(colour.r, colour.g, colour.b, colour.a);
}

// The texture a material shows its base colour with, as the file names it; empty for none.
std::string TexturePathOf(const aiMaterial& material) {
  aiString path;
  for (aiTextureType type : {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}) {
    if (material.GetTextureCount(type) > 0 && material.GetTexture(type, 0, &path) == AI_SUCCESS &&
        path.length > 0) {
      return path.C_Str();
    }
  }
  return "";
}

std::unique_ptr<UTexture2D> EmbeddedTexture(const aiTexture& embedded) {
  auto texture = std::make_unique<UTexture2D>();
  // With a height of 0, Assimp's mWidth is the length of the data in bytes, not a width in pixels.
  if (embedded.mHeight == 0) {
    // A whole image file held in the model file.
    const FDecodedImage image =
        DecodeImage(reinterpret_cast<const uint8_t*>(embedded.pcData), embedded.mWidth);
    texture->SetPixels(image.width, image.height, image.rgba);
    return texture;
  }
  std::vector<uint8_t> rgba;
  const size_t count = static_cast<size_t>(embedded.mWidth) * embedded.mHeight;
  rgba.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const aiTexel& t = embedded.pcData[i];
    // Assimp keeps a texel in the order b, g, r, a, so the channels are picked by name; a raw copy
    // would swap red and blue.
    rgba.insert(rgba.end(), {t.r, t.g, t.b, t.a});
  }
  texture->SetPixels(static_cast<int32_t>(embedded.mWidth), static_cast<int32_t>(embedded.mHeight),
                     std::move(rgba));
  return texture;
}

std::unique_ptr<UTexture2D> TextureOf(const aiScene& scene, const std::string& named,
                                      const std::filesystem::path& folder) {
  if (const aiTexture* embedded = scene.GetEmbeddedTexture(named.c_str()))
    return EmbeddedTexture(*embedded);
  // A name such as "*0" refers to an embedded texture by index, so after the failed lookup above
  // it must not be tried as a file path.
  if (!named.empty() && named[0] == '*')
    throw std::runtime_error("it names embedded texture " + named + ", which the file lacks");
  // Joining an absolute path would replace the folder, so its root is dropped first: "/tex/a.png"
  // is looked for as tex/a.png under the model's folder.
  const std::filesystem::path path = folder / std::filesystem::path(named).relative_path();
  try {
    return LoadTexture2DFromFile(path.lexically_normal().string());
  } catch (const std::exception& error) {
    throw std::runtime_error("its texture " + path.lexically_normal().string() +
                             " cannot be read: " + error.what());
  }
}

// Appends a node's meshes, then its children's, each placed by its transform from the root.
void AppendNode(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent,
                FImportedMesh& out, bool any_uvs, bool gltf, float scale) {
  // With the parent on the left, the node's own transform applies first and its ancestors' after
  // it.
  const aiMatrix4x4 to_root = parent * node.mTransformation;
  aiMatrix3x3 normal_to_root(to_root);
  // The inverse transpose keeps normals perpendicular under uneven scale. Stretching x by 2 turns
  // the normal (1, 1, 0) into (0.5, 1, 0), still at right angles to the surface direction (1, -1,
  // 0), which became (2, -1, 0).
  normal_to_root.Inverse().Transpose();
  const auto place = [&](const aiVector3D& v) {
    const aiVector3D p = to_root * v;
    // At scale 1 the glTF point (1, 2, 3) lands at (100, 300, 200). The swap also turns glTF's
    // right-handed frame into a left-handed one.
    return gltf ? FVector(p.x, p.z, p.y) * (kGltfUnitsPerMetre * scale)
                : FVector(p.x, p.y, p.z) * scale;
  };
  const auto turn = [&](const aiVector3D& n) {
    aiVector3D t = normal_to_root * n;
    const float length = t.Length();
    if (length > 0.0F && std::isfinite(length))
      t /= length;
    // Uses the same axis swap as `place`, so normals stay in the frame of the points, but leaves
    // out the unit factor to keep their length.
    return gltf ? FVector(t.x, t.z, t.y) : FVector(t.x, t.y, t.z);
  };
  for (unsigned m = 0; m < node.mNumMeshes; ++m) {
    const aiMesh& mesh = *scene.mMeshes[node.mMeshes[m]];
    if ((mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE) == 0)
      continue;
    // Face indices start at 0 in each mesh, so they are shifted by the vertices already present:
    // with 24 there, face (0, 1, 2) becomes (24, 25, 26). A mesh used by two nodes is appended
    // twice, once per transform.
    const auto base = static_cast<uint32_t>(out.vertices.size());
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
      out.vertices.push_back(place(mesh.mVertices[v]));
      out.normals.push_back(mesh.HasNormals() ? turn(mesh.mNormals[v]) : FVector(0, 0, 1));
      // A mesh without coordinates gets (0, 0) when another mesh has some, which keeps `uvs` in
      // step with `vertices`.
      if (any_uvs) {
        const aiVector3D uv = mesh.HasTextureCoords(0) ? mesh.mTextureCoords[0][v] : aiVector3D();
        out.uvs.emplace_back(uv.x, uv.y);
      }
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      const aiFace& face = mesh.mFaces[f];
      // Any other face would break the pairing of three indices with one section entry.
      if (face.mNumIndices != 3)
        continue;
      for (unsigned k = 0; k < 3; ++k) out.indices.push_back(base + face.mIndices[k]);
      out.sections.push_back(static_cast<int32_t>(mesh.mMaterialIndex));
    }
  }
  for (unsigned c = 0; c < node.mNumChildren; ++c)
    AppendNode(scene, *node.mChildren[c], to_root, out, any_uvs, gltf, scale);
}

}  // namespace

FImportedMesh ImportMeshFile(const std::string& file, float scale) {
  const auto fail = [&](const std::string& what) {
    return std::runtime_error("cannot import mesh " + file + ": " + what);
  };
  if (!std::filesystem::is_regular_file(file))
    throw fail("no such file");
  Assimp::Importer importer;
  // Points and lines have no surface: they are dropped.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                              aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // SortByPType splits meshes by primitive type and is the step that applies the removal set
  // above. GenSmoothNormals only fills in meshes that lack normals, and FlipUVs makes v run down
  // the image.
  const aiScene* scene = importer.ReadFile(
      file, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType |
                aiProcess_GenSmoothNormals | aiProcess_FlipUVs | aiProcess_ValidateDataStructure);
  if (scene == nullptr || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 ||
      scene->mRootNode == nullptr) {
    const std::string reason = importer.GetErrorString();
    throw fail(reason.empty() ? "the file is incomplete" : reason);
  }
  FImportedMesh out;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
    const aiMaterial& material = *scene->mMaterials[i];
    FImportedMesh::Material imported;
    imported.name = material.GetName().C_Str();
    imported.base_color = BaseColourOf(material);
    const std::string texture = TexturePathOf(material);
    if (!texture.empty()) {
      try {
        imported.texture = TextureOf(*scene, texture, folder);
      } catch (const std::exception& error) {
        throw fail("material " + imported.name + ": " + error.what());
      }
    }
    // Each material is kept, in scene order, because the sections store Assimp's material index
    // unchanged and use it on this list.
    out.materials.push_back(std::move(imported));
  }
  bool any_uvs = false;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    any_uvs |= scene->mMeshes[m]->HasTextureCoords(0);
  AppendNode(*scene, *scene->mRootNode, aiMatrix4x4(), out, any_uvs, IsGltf(file), scale);
  if (out.indices.empty())
    throw fail("it holds no triangles");
  // Checked after placement, so a coordinate that overflows through a transform or `scale` is
  // caught as well as a bad one in the file.
  for (const FVector& v : out.vertices) {
    if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z))
      throw fail("it has a vertex that is not a finite number");
  }
  // A default material, white and without a texture, keeps the list from being empty.
  if (out.materials.empty())
    out.materials.emplace_back();
  return out;
}

}  // namespace engine
