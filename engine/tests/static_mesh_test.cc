#include "engine/assets/static_mesh.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/runtime/render_thread.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

// Every index names a vertex, and the box spans the vertices exactly.
void ExpectConsistent(const UStaticMesh& mesh) {
  FBox box;
  for (const FVector& v : mesh.GetVertices()) box += v;
  EXPECT_TRUE(mesh.GetBoundingBox().Min.Equals(box.Min, 1e-4f));
  EXPECT_TRUE(mesh.GetBoundingBox().Max.Equals(box.Max, 1e-4f));
  const auto& indices = mesh.GetIndices();
  ASSERT_FALSE(indices.empty());
  EXPECT_LT(*std::max_element(indices.begin(), indices.end()), mesh.GetVertices().size());
}

TEST(StaticMesh, ReadBackGivesLodZeroBuffersBoundsAndSlots) {
  testing::TempContent content;
  content.Write("tri.obj", "v 0 0 0\nv 100 0 0\nv 0 100 0\nv 0 0 100\nf 1 2 3\nf 1 3 4\n");
  UStaticMesh box;
  UStaticMesh::BuildBox(box, FVector(100, 200, 300));
  UStaticMesh sphere;
  UStaticMesh::BuildSphere(sphere, 50, 24, 12);
  UStaticMesh obj;
  UStaticMesh::Import(obj, content.Root() + "/tri.obj", 2.0f);
  struct Case {
    const char* name;
    const UStaticMesh& mesh;
    size_t vertices;
    size_t indices;
    FVector min;
    FVector max;
  };
  const Case cases[] = {
      // Four corners per face, two triangles per face.
      {"box", box, 24, 36, {-50, -100, -150}, {50, 100, 150}},
      // (rings + 1) x (segments + 1) vertices, two triangles per ring and segment.
      {"sphere", sphere, 13 * 25, 12 * 24 * 6, {-50, -50, -50}, {50, 50, 50}},
      // As loaded, scaled by 2.
      {"obj", obj, 4, 6, {0, 0, 0}, {200, 200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.mesh.HasValidRenderData());
    EXPECT_EQ(c.mesh.GetNumLODs(), 1);
    EXPECT_EQ(c.mesh.GetVertices().size(), c.vertices);
    EXPECT_EQ(c.mesh.GetIndices().size(), c.indices);
    EXPECT_TRUE(c.mesh.GetBoundingBox().Min.Equals(c.min, 1e-3f));
    EXPECT_TRUE(c.mesh.GetBoundingBox().Max.Equals(c.max, 1e-3f));
    EXPECT_EQ(c.mesh.GetNumMaterialSlots(), 1);
    ExpectConsistent(c.mesh);
  }
  UStaticMesh empty;
  EXPECT_FALSE(empty.HasValidRenderData());
  EXPECT_EQ(empty.GetNumLODs(), 0);
}

// A mesh of `vertex_count` vertices on the x axis whose one triangle uses the last three.
void BuildLine(UStaticMesh& mesh, uint32_t vertex_count) {
  std::vector<FVector> vertices;
  for (uint32_t i = 0; i < vertex_count; ++i) vertices.push_back({float(i), 0, 0});
  mesh.SetGeometry(std::move(vertices), {vertex_count - 1, vertex_count - 2, vertex_count - 3});
}

// The render thread's copy: 16-bit indices below 65,536 vertices, 32-bit from there, the same
// values either way, and positions as three floats per vertex.
TEST(StaticMesh, RenderDataIndexWidthFollowsVertexCount) {
  struct Case {
    uint32_t vertices;
    uint32_t stride;
  };
  const Case cases[] = {{3, 2}, {65535, 2}, {65536, 4}, {70000, 4}};
  FRenderCommandQueue::Get().SetThreaded(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertices);
    UStaticMesh mesh;
    BuildLine(mesh, c.vertices);
    const auto data = mesh.GetRenderData();
    ASSERT_EQ(data->LODResources.size(), 1u);
    const FStaticMeshLODResources& lod = data->LODResources[0];
    EXPECT_EQ(lod.IndexBuffer.GetStride(), c.stride);
    EXPECT_EQ(lod.IndexBuffer.GetNumIndices(), 3);
    EXPECT_EQ(lod.PositionVertexBuffer.GetNumVertices(), c.vertices);
    EXPECT_THROW(lod.IndexBuffer.LockReadOnly(), std::logic_error);
    std::vector<uint32_t> indices;
    float last_x = 0;
    EnqueueRenderCommand("Read", [&] {
      const auto* bytes = static_cast<const uint8_t*>(lod.IndexBuffer.LockReadOnly());
      for (int k = 0; k < lod.IndexBuffer.GetNumIndices(); ++k) {
        uint32_t value = 0;
        std::memcpy(&value, bytes + k * c.stride, c.stride);
        indices.push_back(value);
      }
      const auto* floats = static_cast<const float*>(lod.PositionVertexBuffer.LockReadOnly());
      last_x = floats[3 * (c.vertices - 1)];
    });
    FlushRenderingCommands();
    EXPECT_EQ(indices, (std::vector<uint32_t>{c.vertices - 1, c.vertices - 2, c.vertices - 3}));
    EXPECT_EQ(last_x, float(c.vertices - 1));
  }
  // New geometry is new render data: a holder of the old keeps a whole mesh.
  UStaticMesh mesh;
  BuildLine(mesh, 3);
  const auto before = mesh.GetRenderData();
  BuildLine(mesh, 4);
  EXPECT_EQ(before->LODResources[0].PositionVertexBuffer.GetNumVertices(), 3u);
  EXPECT_EQ(mesh.GetRenderData()->LODResources[0].PositionVertexBuffer.GetNumVertices(), 4u);
  EXPECT_TRUE(UStaticMesh().GetRenderData()->LODResources.empty());
}

}  // namespace
}  // namespace engine
