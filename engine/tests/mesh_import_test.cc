// Standard 3D files read as meshes: glTF (with external and embedded buffers and images), OBJ
// with MTL materials, STL and PLY; their node transforms, frames, texture coordinates and
// materials; and what a bad file says.

#include "engine/assets/mesh_import.h"

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/assets/material.h"
#include "engine/assets/static_mesh.h"
#include "engine/render/image_wrapper.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Copies memory as it stands, so numbers keep the host's byte order; glTF's little-endian layout
// therefore needs a little-endian host.
std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// A 4 × 4 PNG: the left half red, the right half blue.
std::string HalvesPng() {
  std::vector<uint8_t> rgba;
  // Rows are the outer loop, so the pixels go out row by row, four bytes each, 64 in all.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      rgba.insert(rgba.end(), {uint8_t(x < 2 ? 255 : 0), 0, uint8_t(x < 2 ? 0 : 255), 255});
  const std::vector<uint8_t> png = EncodePngRgba8(rgba.data(), rgba.size(), 4, 4);
  return Bytes(png.data(), png.size());
}

std::string Base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t comes first because char may be signed: a byte of 0x80 or more would
    // otherwise spread ones over the higher bits.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size())
      n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    // A short last group is padded with '=': one leftover byte gives two, two leftover bytes give
    // one. The quad's 92 bytes are 30 groups and 2 bytes, so its text is 124 characters ending in
    // a single '='.
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// A unit quad in the file's x-y plane (glTF's up is y), texture coordinates with (0, 0) at its
// top-left corner (0, 1): positions, coordinates and 16-bit indices, as one buffer.
std::string QuadBuffer() {
  // Four corners of three floats take 48 bytes, the coordinates 32 and the indices 12, 92 in all.
  // The offsets 0, 48, 80 and 92 in QuadGltf's buffer views rest on these sizes and this order.
  const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const float uvs[] = {0, 1, 1, 1, 1, 0, 0, 0};
  const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  return Bytes(positions, sizeof(positions)) + Bytes(uvs, sizeof(uvs)) +
         Bytes(indices, sizeof(indices));
}

// The glTF document of the quad under a parent node moved 1 m along x, itself moved 2 m along
// y, with a material of base colour (1, 0.5, 0.25) and the image `image`.
std::string QuadGltf(const std::string& buffer, const std::string& image) {
  // Both arguments are pasted in as whole JSON objects. IMAGE_LENGTH is not valid JSON, so a
  // caller must either replace it with a number or cut out the fourth buffer view.
  return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
    "nodes": [{"name": "Parent", "translation": [1, 0, 0], "children": [1]},
              {"name": "Quad", "mesh": 0, "translation": [0, 2, 0]}],
    "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2,
                                "material": 0}]}],
    "materials": [{"name": "Halves", "pbrMetallicRoughness": {
        "baseColorFactor": [1, 0.5, 0.25, 1], "baseColorTexture": {"index": 0}}}],
    "textures": [{"source": 0}], "images": [)" +
         image + R"(],
    "buffers": [)" +
         buffer + R"(],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 48},
                    {"buffer": 0, "byteOffset": 48, "byteLength": 32},
                    {"buffer": 0, "byteOffset": 80, "byteLength": 12},
                    {"buffer": 0, "byteOffset": 92, "byteLength": IMAGE_LENGTH}],
    "accessors": [{"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3",
                   "min": [0, 0, 0], "max": [1, 1, 0]},
                  {"bufferView": 1, "componentType": 5126, "count": 4, "type": "VEC2"},
                  {"bufferView": 2, "componentType": 5123, "count": 6, "type": "SCALAR"}]})";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Changes the first match only. If `from` is absent, find gives npos and replace throws
  // std::out_of_range, so the multi-line patterns passed in must match QuadGltf's text to the
  // space.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// A binary glTF with the buffer (and the image after it, 4-byte aligned) in its BIN chunk.
std::string QuadGlb() {
  // The quad's 92 bytes are already a multiple of 4, so no padding follows and the image starts at
  // 92, the offset written in the fourth buffer view.
  std::string bin = QuadBuffer();
  while (bin.size() % 4 != 0) bin += '\0';
  const std::string png = HalvesPng();
  bin += png;
  while (bin.size() % 4 != 0) bin += '\0';
  // The buffer's length includes the padding after the image, while IMAGE_LENGTH is the PNG's own
  // size. The buffer has no uri, which in a binary glTF points it at the BIN chunk.
  std::string json = Replace(QuadGltf(R"({"byteLength": )" + std::to_string(bin.size()) + "}",
                                      R"({"bufferView": 3, "mimeType": "image/png"})"),
                             "IMAGE_LENGTH", std::to_string(png.size()));
  while (json.size() % 4 != 0) json += ' ';
  const auto word = [](uint32_t v) {
    return Bytes(&v, 4);
  };
  // Each chunk is its length, its type and its bytes. The JSON was padded with spaces, which a
  // parser ignores, and the lengths count the padding.
  const std::string body = word(static_cast<uint32_t>(json.size())) + word(0x4E4F534A) + json +
                           word(static_cast<uint32_t>(bin.size())) + word(0x004E4942) + bin;
  // The total length includes the header's own three words, hence the 12.
  return word(0x46546C67) + word(2) + word(static_cast<uint32_t>(12 + body.size())) + body;
}

// GoogleTest builds a new fixture for each test, so no test sees the files another has written.
class MeshImport : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.Root() + "/" + name; }
  testing::TempContent folder_;
};

TEST_F(MeshImport, GltfNodesLandInTheEngineFrameWithTheirCoordinatesAndTexturedMaterial) {
  folder_.Write("halves.png", HalvesPng());
  const std::string buffer = QuadBuffer();
  // The text form embeds the buffer but names its image as a separate file. The fourth buffer view
  // is cut out, along with the comma before it so that the array stays valid, because this buffer
  // ends at byte 92.
  folder_.Write("quad.gltf",
                Replace(QuadGltf(R"({"byteLength": )" + std::to_string(buffer.size()) +
                                     R"(, "uri": "data:application/octet-stream;base64,)" +
                                     Base64(buffer) + R"("})",
                                 R"({"uri": "halves.png"})"),
                        R"(,
                    {"buffer": 0, "byteOffset": 92, "byteLength": IMAGE_LENGTH})",
                        ""));
  folder_.Write("quad.glb", QuadGlb());
  for (const char* name : {"quad.gltf", "quad.glb"}) {
    SCOPED_TRACE(name);
    const FImportedMesh mesh = ImportMeshFile(Path(name));
    // The sizes are asserted, not just expected, because the loop below indexes normals and
    // coordinates by vertex.
    ASSERT_EQ(mesh.vertices.size(), 4U);
    ASSERT_EQ(mesh.indices.size(), 6U);
    ASSERT_EQ(mesh.uvs.size(), 4U);
    ASSERT_EQ(mesh.normals.size(), 4U);
    // The file's (x, y, z) metres under both nodes, (1, 2, 0) + corner, land at 100 × (x, z, y)
    // centimetres: the quad stands upright in the engine's x-z plane.
    bool found_top_left = false;
    for (size_t v = 0; v < 4; ++v) {
      const FVector& p = mesh.vertices[v];
      EXPECT_NEAR(p.Y, 0, 1e-3);
      EXPECT_TRUE(std::fabs(p.X - 100) < 1e-3 || std::fabs(p.X - 200) < 1e-3) << p.X;
      EXPECT_TRUE(std::fabs(p.Z - 200) < 1e-3 || std::fabs(p.Z - 300) < 1e-3) << p.Z;
      // The file carries no normals, so these are supplied by the import; either direction along y
      // is accepted.
      EXPECT_NEAR(std::fabs(mesh.normals[v].Y), 1, 1e-4) << "the quad's normal";
      // The file's corner (0, 1, 0) moves to (1, 3, 0) under both nodes and lands at (100, 0,
      // 300).
      if (std::fabs(p.X - 100) < 1e-3 && std::fabs(p.Z - 300) < 1e-3) {
        found_top_left = true;
        EXPECT_NEAR(mesh.uvs[v].X, 0, 1e-6);
        EXPECT_NEAR(mesh.uvs[v].Y, 0, 1e-6) << "v = 0 at the image's top row";
      }
    }
    // Without this, a misplaced quad could pass over the coordinate checks without running them.
    EXPECT_TRUE(found_top_left);
    // Both triangles show the file's material.
    ASSERT_EQ(mesh.sections.size(), 2U);
    // A section entry belongs to a triangle and holds an index into materials, so equal entries
    // mean a shared material.
    EXPECT_EQ(mesh.sections[0], mesh.sections[1]);
    const FImportedMesh::Material& material =
        mesh.materials.at(static_cast<size_t>(mesh.sections[0]));
    EXPECT_EQ(material.name, "Halves");
    EXPECT_EQ(material.base_color, FLinearColor(1, 0.5F, 0.25F, 1));
    ASSERT_NE(material.texture, nullptr);
    const std::vector<uint8_t>& texels = material.texture->GetPixels();
    EXPECT_EQ(texels[0], 255) << "red at the left";
    // Texel 3 ends the top row: its bytes start at 12, and its blue is byte 14.
    EXPECT_EQ(texels[4 * 3 + 2], 255) << "blue at the right";
  }
}

TEST_F(MeshImport, ObjWithMtlStlAndPlyAreReadAsTheyStand) {
  folder_.Write("halves.png", HalvesPng());
  // Each face corner pairs a position with a texture coordinate, both counted from 1.
  folder_.Write("quad.obj",
                "mtllib quad.mtl\no Quad\nv 0 0 0\nv 100 0 0\nv 100 100 0\nv 0 100 0\n"
                "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Painted\nf 1/1 2/2 3/3 4/4\n");
  folder_.Write("quad.mtl", "newmtl Painted\nKd 0.5 0.25 1\nmap_Kd halves.png\n");
  folder_.Write("tri.stl",
                "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 10 0 0\n"
                "vertex 0 10 0\nendloop\nendfacet\nendsolid t\n");
  folder_.Write("tri.ply",
                "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                "end_header\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n");
  const FImportedMesh obj = ImportMeshFile(Path("quad.obj"), 2.0F);
  ASSERT_EQ(obj.indices.size(), 6U) << "the quad in two triangles";
  ASSERT_EQ(obj.uvs.size(), obj.vertices.size());
  for (size_t v = 0; v < obj.vertices.size(); ++v) {
    // Engine units times the scale, z up as written; OBJ's v runs up, so it is turned over.
    EXPECT_NEAR(obj.vertices[v].Z, 0, 1e-4);
    // Comparing with exact zero works because scaling leaves 0 at 0. This corner was written with
    // v = 0 and is read as 1 - 0 = 1.
    if (obj.vertices[v].X == 0 && obj.vertices[v].Y == 0) {
      EXPECT_NEAR(obj.uvs[v].Y, 1, 1e-6);
    }
  }
  const FImportedMesh::Material& painted = obj.materials.at(static_cast<size_t>(obj.sections[0]));
  EXPECT_EQ(painted.name, "Painted");
  // Kd has only three components; the alpha is expected to be 1.
  EXPECT_EQ(painted.base_color, FLinearColor(0.5F, 0.25F, 1, 1));
  ASSERT_NE(painted.texture, nullptr);
  EXPECT_EQ(painted.texture->GetSizeX(), 4);

  for (const char* name : {"tri.stl", "tri.ply"}) {
    const FImportedMesh mesh = ImportMeshFile(Path(name));
    EXPECT_EQ(mesh.indices.size(), 3U) << name;
    // Neither file gives texture coordinates or a material, yet the mesh must still have at least
    // one material.
    EXPECT_TRUE(mesh.uvs.empty()) << name;
    EXPECT_FALSE(mesh.materials.empty()) << name;
  }

  // As a static mesh: one slot per material, the material showing the file's texture.
  UStaticMesh static_mesh;
  UStaticMesh::Import(static_mesh, Path("quad.obj"));
  ASSERT_GE(static_mesh.GetNumMaterialSlots(), 1);
  // The section index from the separate import above serves as the slot number, so slots must keep
  // the order of the imported materials.
  const UMaterialInterface* material = static_mesh.GetMaterial(obj.sections[0]);
  ASSERT_NE(material, nullptr);
  ASSERT_NE(material->FirstTexture(), nullptr);
  EXPECT_EQ(material->GetBaseColor(), FLinearColor(0.5F, 0.25F, 1, 1));
  EXPECT_EQ(static_mesh.GetUVs().size(), static_mesh.GetVertices().size());
}

TEST_F(MeshImport, ABadFileIsNamedWithWhatIsWrongWithIt) {
  // The JSON stops inside the meshes array.
  folder_.Write("cut.gltf", R"({"asset": {"version": "2.0"}, "meshes": [)");
  // The embedded buffer is complete, so the image that was never written is the only thing the
  // import can object to.
  folder_.Write(
      "no_image.gltf",
      Replace(QuadGltf(R"({"byteLength": 92, "uri": "data:application/octet-stream;base64,)" +
                           Base64(QuadBuffer()) + R"("})",
                       R"({"uri": "gone.png"})"),
              R"(,
                    {"buffer": 0, "byteOffset": 92, "byteLength": IMAGE_LENGTH})",
              ""));
  // The material library does exist; only the image it names is absent, so the message must name
  // the image.
  folder_.Write("no_map.obj", "mtllib no_map.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl M\nf 1 2 3\n");
  folder_.Write("no_map.mtl", "newmtl M\nmap_Kd missing.jpg\n");
  // A line element joins two vertices, so the file holds no face to make a triangle from.
  folder_.Write("lines.obj", "v 0 0 0\nv 1 0 0\nl 1 2\n");
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"absent.glb", "no such file"},
      {"cut.gltf", ""},
      {"no_image.gltf", "gone.png cannot be read"},
      {"no_map.obj", "missing.jpg cannot be read"},
      {"lines.obj", ""},
  };
  for (const Case& c : cases) {
    // The message must repeat the path exactly as it was passed in, folder included.
    const std::string path = Path(c.file);
    EXPECT_THAT(
        [&] {
          // The call sits in a lambda so that the matcher can run it and catch the exception
          // itself.
          ImportMeshFile(path);
        },
        ThrowsMessage<std::runtime_error>(
            ::testing::AllOf(HasSubstr("cannot import mesh " + path + ": "), HasSubstr(c.says))))
        << c.file;
  }
}

}  // namespace
}  // namespace engine
