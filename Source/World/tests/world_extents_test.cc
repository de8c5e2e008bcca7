/*
 * Checks the geodetic corners that computeWorldExtents derives from a level's geometry, and the
 * line that logWorldExtents prints for two corners. A test picks one of two maps with start,
 * computes the extents through a NED transform and compares them with corners worked out by hand
 * in engine units. The helper expected turns those corners into geodetic points around the same
 * origin, so both sides end in the same frame. CoreLogCapture collects what is logged, to show
 * when an oversized object is skipped.
 */
#include "Source/World/world_extents.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/World/tests/core_log_capture.h"
#include "corelib/foundation/geodesy.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const GeoOrigin kOrigin(GeoPoint(47.641468, -122.140165, 122));

// Blocks of a 100-unit cube. "Giant" is 20000.02 units half-wide along x, "Edge" exactly 20000.
constexpr const char* kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]}
})";
// Low gives the minimum: its centre less 50 on each axis is (-3050, -2050, -550). High is twice as
// long in x, so it gives the maximum (-900, -450, -50). A maximum that started from zero would
// stay at zero here, and counting Sun would push it to positive values.
constexpr const char* kNegativeLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Low", "location": [-3000, -2000, -500],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "High", "location": [-1000, -500, -100], "scale": [2, 1, 1],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                   "collision": "NoCollision"}]},
  {"class": "StaticMeshActor", "name": "Giant", "location": [-100, -100, -100],
   "scale": [400.0004, 1, 1],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "DirectionalLight", "name": "Sun", "location": [500, 500, 2000]}
]})";
constexpr const char* kEdgeLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Low", "location": [-3000, -2000, -500],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Edge", "location": [-100, -100, -100], "scale": [400, 1, 1],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]}
]})";

using testing::CoreLogCapture;

class WorldExtentsTest : public ::testing::Test {
 protected:
  // Called by the tests in place of a SetUp override, because they need different maps. Both maps
  // are written, and the name passed in chooses the one the engine loads.
  void start(const char* map) {
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Negative.json", kNegativeLevel);
    content_.Write("Maps/Edge.json", kEdgeLevel);
    engine_ =
        std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root(), map));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  // The geodetic point of an engine corner when the NED origin is at `ned_origin_x` on x.
  static GeoPoint expected(float x, float y, float z, float ned_origin_x = 0) {
    // Engine units become metres by / 100 and z changes sign, since NED z points down. With the
    // origin at 1000, x = -3050 becomes -40.5 m instead of -30.5 m.
    return nedToGeoPoint(Vec3f((x - ned_origin_x) / 100, y / 100, -z / 100), kOrigin);
  }

  // A latitude step of 1e-9 degrees is about a tenth of a millimetre on the ground; the altitude
  // is allowed a whole millimetre.
  static void expectNear(const GeoPoint& actual, const GeoPoint& wanted) {
    EXPECT_NEAR(actual.latitude, wanted.latitude, 1e-9);
    EXPECT_NEAR(actual.longitude, wanted.longitude, 1e-9);
    EXPECT_NEAR(actual.altitude, wanted.altitude, 1e-3);
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
};

TEST_F(WorldExtentsTest, NegativeLevelKeepsANegativeMaximumAndSkipsTheGiantWithItsName) {
  start("Negative");
  CoreLogCapture log;
  const std::vector<GeoPoint> extents =
      computeWorldExtents(*world_, GlobalNedTransform(engine::FTransform(), nullptr, 100), kOrigin);
  ASSERT_EQ(extents.size(), 2u);
  // Non-colliding components count; the light and the game's actors have no geometry.
  expectNear(extents[0], expected(-3050, -2050, -550));
  expectNear(extents[1], expected(-900, -450, -50));
  // Less negative z is higher up: -550 lies 5.5 m below the origin and -50 only 0.5 m, so the
  // first point must be the lower one.
  EXPECT_LT(extents[0].altitude, extents[1].altitude);
  // Checked before the second calculation, which meets Giant again while the capture is still
  // active.
  EXPECT_THAT(log.lines,
              ElementsAre(Pair(-1, "In world bounds calculation, skipping gigantic object: " +
                                       world_->FindActorByName("Giant")->GetFullName())));
  EXPECT_THAT(log.lines[0].second, ::testing::HasSubstr("StaticMeshActor "));

  // After the world origin moves the NED origin 10 m north of the engine origin, the corners
  // stay in the NED frame.
  const std::vector<GeoPoint> moved = computeWorldExtents(
      *world_, GlobalNedTransform(engine::FTransform(engine::FVector(1000, 0, 0)), nullptr, 100),
      kOrigin);
  expectNear(moved[0], expected(-3050, -2050, -550, 1000));
  expectNear(moved[1], expected(-900, -450, -50, 1000));
}

TEST_F(WorldExtentsTest, AHalfExtentOfExactly20000IsIncluded) {
  start("Edge");
  CoreLogCapture log;
  const std::vector<GeoPoint> extents =
      computeWorldExtents(*world_, GlobalNedTransform(engine::FTransform(), nullptr, 100), kOrigin);
  // Edge is 100 * 400 units long, so it reaches 20000 either way from x = -100, to -20100 and
  // 19900. Low still supplies the minimum on y and z. The empty log confirms that the limit itself
  // does not count as too large.
  expectNear(extents[0], expected(-20100, -2050, -550));
  expectNear(extents[1], expected(19900, -50, -50));
  EXPECT_TRUE(log.lines.empty());
}

TEST(WorldExtentsLog, NamesBothCornersInFixedDecimals) {
  CoreLogCapture log;
  // These altitudes are exact in binary floating point, so six decimals show no rounding noise. No
  // engine is needed, as the function takes just the two points.
  logWorldExtents(GeoPoint(1.5, -2.25, 3), GeoPoint(47.641468, -122.140165, 122.5f));
  EXPECT_THAT(log.lines, ElementsAre(Pair(0,
                                          "Extent min: 1.500000, -2.250000, 3.000000.  Max: "
                                          "47.641468, -122.140165, 122.500000")));
}

}  // namespace
}  // namespace qalt
