/*
 * Checks how traces treat components that overlap and components that block, on a row of thin
 * slabs along +x. A multi trace lists overlaps from near to far and ends with the first blocking
 * hit, while single traces and trace tests pass overlaps by. The fixture commits four slabs once,
 * and the tests vary only the ray, the channel and the ignored actors.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"

namespace engine::collision {
namespace {

using Eigen::Vector3d;
using ::testing::ElementsAre;

// The slab reaches 10 units either way along x, so a ray from the origin meets it at x - 10. Only
// the visibility response is set; the other channels keep their default.
ComponentDesc Slab(ActorId id, const std::string& name, double x, CollisionResponse visibility) {
  ComponentDesc desc;
  desc.actor_id = id;
  desc.actor_name = name;
  desc.component_name = name + "Slab";
  desc.shape = BoxShape{{10, 100, 100}};
  desc.transform.Translation = ToFVector(Vector3d(x, 0, 0));
  desc.collision.Set(CollisionChannel::kVisibility, visibility);
  return desc;
}

// A closed box mesh around the origin, 20 x 200 x 200.
std::shared_ptr<const TriangleMesh> SlabMesh() {
  std::vector<Eigen::Vector3f> vertices;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the sides: bit 0 for x, bit 1 for y, bit 2 for z. Vertex 5 is therefore
    // (10, -100, 100).
    vertices.emplace_back((i & 1) ? 10 : -10, (i & 2) ? 100 : -100, (i & 4) ? 100 : -100);
  }
  // All twelve triangles are wound alike: the cross product of the first two edges points into the
  // box.
  std::vector<TriangleMesh::Triangle> triangles = {
      {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3},  // -x, +x
      {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},  // -y, +y
      {0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},  // -z, +z
  };
  return std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
}

// Along +x: two overlapping slabs, a wall, and an overlapping slab behind the wall. The far
// slab is a closed mesh, so a complex trace meets it twice.
class SceneMultiTrace : public ::testing::Test {
 protected:
  // The far slab is added first, so a list that comes out nearest first was sorted by the trace
  // and not by the order of adding.
  void SetUp() override {
    ComponentDesc far = Slab(1, "Far", 300, CollisionResponse::kOverlap);
    far.shape = MeshShape{SlabMesh()};
    scene_.AddComponent(far);
    scene_.AddComponent(Slab(2, "Near", 100, CollisionResponse::kOverlap));
    scene_.AddComponent(Slab(3, "Wall", 500, CollisionResponse::kBlock));
    scene_.AddComponent(Slab(4, "Behind", 700, CollisionResponse::kOverlap));
    scene_.Commit();
  }

  // Marks blocking hits with "!", so one comparison checks which actors were hit, in what order
  // and which of them blocked.
  static std::vector<std::string> Names(const std::vector<HitResult>& hits) {
    std::vector<std::string> names;
    for (const HitResult& hit : hits) {
      names.push_back(hit.actor_name + (hit.blocking_hit ? "!" : ""));
    }
    return names;
  }

  Scene scene_;
};

// The faces are at 90, 290 and 490. Over a ray of 1000 units the second gives a time of 0.29.
// "Behind", at 690, lies past the block and is left out.
TEST_F(SceneMultiTrace, ReportsOverlapsNearestFirstThenTheBlockingHit) {
  std::vector<HitResult> hits;
  EXPECT_TRUE(scene_.TraceMulti({0, 0, 0}, {1000, 0, 0}, {}, &hits));
  EXPECT_THAT(Names(hits), ElementsAre("Near", "Far", "Wall!"));
  EXPECT_NEAR(hits[0].distance, 90, 1e-3);
  EXPECT_NEAR(hits[1].time, 0.29, 1e-6);
  EXPECT_NEAR(hits[2].impact_point.x(), 490, 1e-3);
  EXPECT_LT((hits[0].impact_normal - Vector3d(-1, 0, 0)).norm(), 1e-6);
}

// The ray enters the mesh at x = 290 and leaves it at 310; only the entry may be listed.
TEST_F(SceneMultiTrace, ClosedMeshOverlapIsReportedOnceAtItsNearSide) {
  TraceParams params;
  params.trace_complex = true;
  std::vector<HitResult> hits;
  EXPECT_TRUE(scene_.TraceMulti({0, 0, 0}, {1000, 0, 0}, params, &hits));
  EXPECT_THAT(Names(hits), ElementsAre("Near", "Far", "Wall!"));
  EXPECT_NEAR(hits[1].impact_point.x(), 290, 1e-3);
  EXPECT_LT((hits[1].impact_normal - Vector3d(-1, 0, 0)).norm(), 1e-6);
}

// The return value tells whether something blocked, not whether the list has entries: here it is
// false with three hits.
TEST_F(SceneMultiTrace, WithoutABlockReportsOnlyOverlapsAndFalse) {
  TraceParams params;
  params.ignored_actor_names = {"Wall"};
  std::vector<HitResult> hits;
  EXPECT_FALSE(scene_.TraceMulti({0, 0, 0}, {1000, 0, 0}, params, &hits));
  EXPECT_THAT(Names(hits), ElementsAre("Near", "Far", "Behind"));
}

TEST_F(SceneMultiTrace, SingleTraceAndTestPassOverlapsBy) {
  HitResult hit;
  EXPECT_TRUE(scene_.TraceSingle({0, 0, 0}, {1000, 0, 0}, {}, &hit));
  EXPECT_EQ(hit.actor_name, "Wall");
  // The ray ends at 400, past two overlapping slabs but short of the wall's face at 490.
  EXPECT_FALSE(scene_.TraceTest({0, 0, 0}, {400, 0, 0}, {}));
}

// On the camera channel the slabs keep their default response, so the nearest one already blocks
// and ends the list.
TEST_F(SceneMultiTrace, OverlapsOnOneChannelBlockOnAnother) {
  TraceParams params;
  params.channel = CollisionChannel::kCamera;
  std::vector<HitResult> hits;
  EXPECT_TRUE(scene_.TraceMulti({0, 0, 0}, {1000, 0, 0}, params, &hits));
  EXPECT_THAT(Names(hits), ElementsAre("Near!"));
}

// The ray runs at y = 500, outside the slabs' reach of 100. The vector starts with three stale
// entries that the call must drop.
TEST_F(SceneMultiTrace, MissClearsThePreviousHits) {
  std::vector<HitResult> hits(3);
  EXPECT_FALSE(scene_.TraceMulti({0, 500, 0}, {1000, 500, 0}, {}, &hits));
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace engine::collision
