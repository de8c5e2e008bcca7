#include "engine/assets/static_mesh.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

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
  UStaticMesh::LoadObj(obj, content.Root() + "/tri.obj", 2.0f);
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

}  // namespace
}  // namespace engine
