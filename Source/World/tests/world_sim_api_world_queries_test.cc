/*
 * Checks sight lines, world extents, voxel grids and debug plots against a level holding a single
 * wall of known size. Positions pass through three frames: engine units in the level, metres in
 * NED about the player start, and geographic points about kHome. Queries run on a worker while the
 * test thread plays frames; their effects are then read on the test thread from the world's debug
 * drawings, the captured log or the written file.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/World/tests/core_log_capture.h"
#include "Source/World/tests/geo_point_at.h"
#include "Source/World/world_sim_api.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/debug_draw.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;

// The player start is 10 m along x, so the start-up rebase moves the world by -1000 units: the
// wall then spans x -1000..1000, y 1450..1550, z 0..500 about the NED origin.
constexpr const char* kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]}
})";
constexpr const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [
    {"class": "PlayerStart", "name": "PlayerStart", "location": [1000, 0, 0]},
    {"class": "StaticMeshActor", "name": "Wall", "location": [1000, 1500, 250],
     "scale": [20, 1, 5],
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                     "collision": "BlockAll"}]}]})";

// The settings below give no origin, so the expected points hold only while this equals the one
// the simulator uses by default.
const GeoPoint kHome(47.641468, -122.140165, 122);

GeoPoint geoAt(double north, double east, double down) {
  return testing::geoPointAt(kHome, north, east, down);
}

// The computer-vision sim mode started by its HUD with line-of-sight lines shown; the test
// thread is the game thread and the world API is called from workers.
class WorldSimApiWorldQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/First.json", kLevel);
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false,
                      "ShowLosDebugLines": true})"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
    // The expected positions are those after the start-up rebase, so a frame is played to let it
    // take effect before any query.
    engine_->Tick();
    ASSERT_NE(ASimModeBase::getSimMode(), nullptr);
    api_ = ASimModeBase::getSimMode()->getApiProvider()->getWorldSimApi();
    ASSERT_NE(api_, nullptr);
    world_ = engine_->GetWorld();
  }
  void TearDown() override {
    engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  template <class Call>
  auto onWorker(Call call) {
    return testing::onWorker(*engine_, std::move(call));
  }

  // Refers to the world's live list, so each call shows the drawings as they are at that moment.
  const std::vector<engine::FDebugDrawItem>& drawings() const {
    return world_->DebugDraw().Items();
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  WorldSimInterface* api_ = nullptr;
};

TEST_F(WorldSimApiWorldQueriesTest, LineOfSightAndExtentsAreInTheNedFrameOfTheRebasedWorld) {
  // Both lines cross the wall's east range. At down -2 the line runs 2 m up and hits the wall; at
  // down -6 it passes 1 m above the 5 m top.
  EXPECT_FALSE(onWorker([&] {
    return api_->simTestLineOfSightBetweenPoints(geoAt(0, 10, -2), geoAt(0, 20, -2));
  }));
  EXPECT_TRUE(onWorker([&] {
    return api_->simTestLineOfSightBetweenPoints(geoAt(0, 10, -6), geoAt(0, 20, -6));
  }));
  // Both lines shown and kept, the blocked one red.
  ASSERT_EQ(drawings().size(), 2u);
  EXPECT_EQ(drawings()[0].color, engine::FColor(255, 0, 0, 102));
  // North 0 is engine x 0 only after the rebase; in the level's own coordinates the same point has
  // x 1000.
  EXPECT_NEAR(drawings()[0].start.X, 0, 0.5);
  EXPECT_TRUE(drawings()[0].persistent);

  testing::CoreLogCapture log;
  const std::vector<GeoPoint> extents = onWorker([&] {
    return api_->simGetWorldExtents();
  });
  ASSERT_EQ(extents.size(), 2u);
  const GeoOrigin origin(kHome);
  // The corners are least and greatest in engine axes, where z points up, so min has down 0 and
  // max has down -5: altitudes of 122 and about 127 m.
  const GeoPoint min = nedToGeoPoint(Vec3f(-10, 14.5f, 0), origin);
  const GeoPoint max = nedToGeoPoint(Vec3f(10, 15.5f, -5), origin);
  EXPECT_NEAR(extents[0].latitude, min.latitude, 1e-9);
  EXPECT_NEAR(extents[0].longitude, min.longitude, 1e-9);
  EXPECT_NEAR(extents[0].altitude, min.altitude, 1e-3);
  EXPECT_NEAR(extents[1].latitude, max.latitude, 1e-9);
  EXPECT_NEAR(extents[1].longitude, max.longitude, 1e-9);
  EXPECT_NEAR(extents[1].altitude, max.altitude, 1e-3);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_THAT(log.lines.back().second, HasSubstr("Extent min: "));
  EXPECT_THAT(log.lines.back().second, HasSubstr(".  Max: "));
}

TEST_F(WorldSimApiWorldQueriesTest, VoxelGridOfTheWallIsWrittenFromTheWorker) {
  const std::string path = (std::filesystem::path(content_.Root()) / "wall.binvox").string();
  // Eight 1 m cells about NED (0, 15, -1), all inside the wall.
  EXPECT_TRUE(onWorker([&] {
    return api_->simCreateVoxelGrid(Vec3f(0, 15, -1), 2, 2, 2, 1, path);
  }));
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The data is pairs of value and count bytes: value 1 eight times, for the 2 x 2 x 2 filled
  // cells.
  EXPECT_EQ(bytes, std::string("#binvox 1\ndim 2 2 2\ntranslate -1 -1 -1\nscale 0.5\ndata\n") +
                       std::string("\x01\x08", 2));
  EXPECT_THROW(api_->simCreateVoxelGrid(Vec3f(0, 15, -1), 2, 2, 2, 0, path), std::invalid_argument);
}

TEST_F(WorldSimApiWorldQueriesTest, PlotsReachTheWorldAndTheFlushTakesThePersistentOnes) {
  // Lifetimes far beyond the frames the waits play.
  onWorker([&] {
    // Points are taken in pairs, so three of them give one line and the last is left over. With
    // one set of axes and one text, that makes the three drawings counted below.
    api_->simPlotLineList({Vec3f(0, 0, -1), Vec3f(1, 0, -1), Vec3f(2, 0, -1)}, {0, 0, 1, 1}, 3, 10,
                          true);
    api_->simPlotTransforms({Pose3D(Vec3f(0, 0, 0), Quatf::Identity())}, 20, 1, 1e6, false);
    api_->simPlotStrings({"here"}, {Vec3f(0, 0, -2)}, 1, {1, 1, 1, 1}, 1e6);
    return 0;
  });
  ASSERT_EQ(drawings().size(), 3u);
  EXPECT_EQ(drawings()[0].kind, engine::EDebugDrawKind::Line);
  EXPECT_EQ(drawings()[0].color, engine::FColor(0, 0, 255, 255));
  EXPECT_NEAR(drawings()[0].start.Z, 100, 0.5);
  EXPECT_EQ(drawings()[2].text, "here");

  // A short colour is refused before anything is drawn.
  EXPECT_THAT(
      [&] {
        api_->simPlotPoints({Vec3f(0, 0, 0)}, {1, 0}, 5, 1, false);
      },
      ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("simPlotPoints")));
  EXPECT_EQ(drawings().size(), 3u);

  onWorker([&] {
    api_->simFlushPersistentMarkers();
    return 0;
  });
  ASSERT_EQ(drawings().size(), 2u);
  // Only the line was plotted as persistent. The axes and the text stay because of their long
  // lifetimes, and the axes move up to index 0.
  EXPECT_EQ(drawings()[0].kind, engine::EDebugDrawKind::CoordinateSystem);
}

}  // namespace
}  // namespace qalt
