/*
 * Checks what VoxelGrid writes to a .binvox file and keeps in memory, by sampling a small level
 * whose blocks sit at known places. The fixture starts an engine on temporary content; tests call
 * create, which samples the world and writes the file, then read, which has a separate Python
 * script decode that file into JSON. Expected values can thus be worked out by hand from positions
 * in the level. Calls within a test share one grid object, so bitCount and isOccupied tell of the
 * last grid made. Refused requests, failed writes and replaced files are covered too.
 */
#include "Source/World/voxel_grid.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/engine_log.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// "Block" (40 units a side) spans x 230..270, y -120..-80, z 100..140; "Ghost" overlaps but
// blocks nothing, so it never fills a cell; "Marker" sits 10500 units along x from the engine
// point (0, 5000, 0).
constexpr const char* kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]}
})";
// Ghost lies inside the grid of the known-box test: its x range -170..-130 touches cells 1 and 2
// there, with j = 2 and k = 3, which would be bits 121 and 122 if it blocked. The unbroken zero
// run after bit 78 shows that it does not.
constexpr const char* kLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Block", "location": [250, -100, 120], "scale": [0.4, 0.4, 0.4],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                   "collision": "BlockAll"}]},
  {"class": "StaticMeshActor", "name": "Ghost", "location": [-150, 0, 100], "scale": [0.4, 0.4, 0.4],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                   "collision": "OverlapAll"}]},
  {"class": "StaticMeshActor", "name": "Marker", "location": [10500, 5000, 0],
   "scale": [0.4, 0.4, 0.4],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                   "collision": "BlockAll"}]}
]})";

class VoxelGridTest : public ::testing::Test {
 protected:
  // The asset list and the map go to disk before the engine is built on their folder. A failed
  // ASSERT_TRUE here makes googletest skip the test body, so no test runs on an engine that did
  // not start.
  void SetUp() override {
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Voxels.json", kLevel);
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "Voxels"));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    engine_->Tick();
    folder_ = std::filesystem::path(content_.Root()) / "grids";
    std::filesystem::create_directories(folder_);
  }

  std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }

  // The centre is in NED metres while the level is in engine units: ned_ scales by 100 and turns z
  // over. Sizes are whole metres and resolution is the cell edge in metres, so 3 m at 0.5 m gives
  // 6 cells. The result is false when the file cannot be written; a bad request throws
  // std::invalid_argument instead.
  bool create(const Vec3f& centre, int x, int y, int z, float resolution, const std::string& path) {
    return grid_.create(*world_, ned_, centre, x, y, z, resolution, path);
  }

  // The file as the independent reader sees it.
  static json read(const std::string& path) {
    // The quotes keep a path with spaces in one shell argument, so the path must not contain a
    // single quote itself. Stderr joins stdout so that a message from a failing script ends up in
    // the output shown below.
    const std::string command =
        QALT_PYTHON3 " " QALT_SOURCE_TESTS_DIR "/binvox_read.py '" + path + "' 2>&1";
    // popen gives null on failure. The unique_ptr then does not call pclose and the loop reads
    // nothing, which leaves an empty output that fails to parse.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
    // With exceptions off, bad JSON gives a discarded value rather than a throw, so the raw output
    // can be printed as the failure message.
    const json parsed = json::parse(output, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(parsed.is_discarded()) << output;
    if (!parsed.is_discarded()) {
      EXPECT_EQ(parsed["errors"], json::array()) << path;
    }
    return parsed;
  }

  // Directory iteration has no fixed order, so comparing this list with ElementsAre suits folders
  // that should hold a single entry.
  std::vector<std::string> folderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so the engine goes before the content it was started
  // on.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  std::filesystem::path folder_;
  GlobalNedTransform ned_{engine::FTransform(), nullptr, 100};
  VoxelGrid grid_;
};

TEST_F(VoxelGridTest, AKnownBoxFillsExactlyItsCellsInANonCubicGrid) {
  // Centre NED (1, 0, -1) is engine (100, 0, 100); 8 x 4 x 6 cells of 1 m, so cell (i, j, k)
  // is centred at engine ((i - 4) * 100 + 100, (j - 2) * 100, (k - 3) * 100 + 100).
  const std::string path = pathOf("box.binvox");
  ASSERT_TRUE(create(Vec3f(1, 0, -1), 8, 4, 6, 1, path));
  const json file = read(path);
  // The dim line lists cells as x, z, y, while translate is minus half the size in metres as x, y,
  // z. The three sizes differ so that swapped axes show. The scale is one over the x size: 1 / 8 =
  // 0.125.
  EXPECT_EQ(file["header"],
            json({"#binvox 1", "dim 8 6 4", "translate -4 -2 -3", "scale 0.125", "data"}));
  // Cells 5 and 6 are centred at x 200 and 300 and meet at 250, so a block spanning 230..270
  // reaches into both. Along y it stays within -150..-50 (j = 1) and along z within 50..150 (k =
  // 3).
  EXPECT_EQ(file["occupied"], json({{5, 1, 3}, {6, 1, 3}}));
  // 192 cells: bits 77 and 78 set, (6 * 1 + 3) * 8 + 5 and the next.
  EXPECT_EQ(file["pairs"], json({{0, 77}, {1, 2}, {0, 113}}));
  EXPECT_EQ(grid_.bitCount(), 192u);
  EXPECT_TRUE(grid_.isOccupied(77));
  EXPECT_TRUE(grid_.isOccupied(78));
  EXPECT_FALSE(grid_.isOccupied(76));
}

TEST_F(VoxelGridTest, CallsFromSeveralThreadsEachWriteTheirOwnGrid) {
  // RPC workers share the one grid; each call must write the grid it sampled.
  bool other_written = false;
  // The thread only stores its result. The ASSERT checks wait until after join, because returning
  // early with a joinable std::thread would terminate the process; join also makes the plain bool
  // ready to read here.
  std::thread other([&] {
    other_written = create(Vec3f(400, 400, 0), 10, 6, 10, 1, pathOf("free.binvox"));
  });
  const bool written = create(Vec3f(1, 0, -1), 8, 4, 6, 1, pathOf("box.binvox"));
  other.join();
  ASSERT_TRUE(written);
  ASSERT_TRUE(other_written);
  // Either call may have finished last, so the files are compared and not grid_. One holds 77 + 2
  // + 113 = 192 cells and the other 255 + 255 + 90 = 600, so a mix-up would show even in the
  // totals.
  EXPECT_EQ(read(pathOf("box.binvox"))["pairs"], json({{0, 77}, {1, 2}, {0, 113}}));
  EXPECT_EQ(read(pathOf("free.binvox"))["pairs"], json({{0, 255}, {0, 255}, {0, 90}}));
}

TEST_F(VoxelGridTest, HeaderAndRunLengthsFollowTheLayout) {
  struct Case {
    const char* name;
    Vec3f centre;
    int x, y, z;
    float resolution;
    json header;
    json pairs;
  };
  // Far from every block unless said otherwise.
  const Vec3f empty(400, 400, 0);
  // A run length stops at 255, so 600 equal cells become 255, 255 and 90. The scale follows the x
  // size in metres and not the cell count: 3 m at 0.5 m gives 1 / 3 although there are 6 cells. A
  // 1 m side at 2 m gives no cells, which is accepted and yields a header with no pairs.
  const Case cases[] = {
      {"two cells a side",
       empty,
       2,
       2,
       2,
       1,
       {"#binvox 1", "dim 2 2 2", "translate -1 -1 -1", "scale 0.5", "data"},
       {{0, 8}}},
      {"600 free cells",
       empty,
       10,
       6,
       10,
       1,
       {"#binvox 1", "dim 10 10 6", "translate -5 -3 -5", "scale 0.1", "data"},
       {{0, 255}, {0, 255}, {0, 90}}},
      {"a size below the resolution",
       empty,
       1,
       4,
       4,
       2,
       {"#binvox 1", "dim 0 2 2", "translate -0.5 -2 -2", "scale 1", "data"},
       json::array()},
      {"half-metre cells",
       empty,
       3,
       1,
       1,
       0.5f,
       {"#binvox 1", "dim 6 2 2", "translate -1.5 -0.5 -0.5", "scale 0.333333", "data"},
       {{0, 24}}},
      // 300 cells along x from engine (0, 5000, 0): cell 255 holds the marker, so a run of 255
      // ends exactly where the next value starts.
      {"a full run before a change",
       Vec3f(0, 50, 0),
       300,
       1,
       1,
       1,
       {"#binvox 1", "dim 300 1 1", "translate -150 -0.5 -0.5", "scale 0.00333333", "data"},
       {{0, 255}, {1, 1}, {0, 44}}},
  };
  // In the marker case cell i is centred at x (i - 150) * 100, so 10500 is cell 255, and 255 + 1 +
  // 44 makes 300 cells. An extra pair of length zero before the change would fail the comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pathOf("case.binvox");
    ASSERT_TRUE(create(c.centre, c.x, c.y, c.z, c.resolution, path));
    const json file = read(path);
    EXPECT_EQ(file["header"], c.header);
    EXPECT_EQ(file["pairs"], c.pairs);
  }
}

TEST_F(VoxelGridTest, BadRequestsAreRefusedBeforeAnyFileOrGridChanges) {
  const std::string kept = pathOf("kept.binvox");
  // One accepted call leaves 192 bits and one file behind, so a refusal that first cleared or
  // resized the grid, or left a file, would be noticed.
  ASSERT_TRUE(create(Vec3f(1, 0, -1), 8, 4, 6, 1, kept));
  struct Case {
    const char* name;
    int x, y, z;
    float resolution;
    const char* message;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The overflow rows fail for different reasons. 2147483647 m at 0.001 m is about 2.1e12 cells on
  // one axis, too many for an int. 2000000 m at 0.001 m is 2e9, which still fits, but three such
  // axes multiply to 8e27, past 64 bits.
  const Case cases[] = {
      {"zero resolution", 2, 2, 2, 0, "resolution must be a positive finite number of metres"},
      {"negative resolution", 2, 2, 2, -1, "resolution must be a positive finite number"},
      {"NaN resolution", 2, 2, 2, nan, "resolution must be a positive finite number"},
      {"infinite resolution", 2, 2, 2, inf, "resolution must be a positive finite number"},
      {"negative size", 2, -2, 2, 1, "sizes must not be negative: 2 x -2 x 2 m at 1 m"},
      {"an axis beyond int range", 2147483647, 1, 1, 0.001f, "the cell count overflows"},
      {"a tiny resolution", 1, 1, 1, 1e-45f, "the cell count overflows"},
      {"a product beyond 64 bits", 2000000, 2000000, 2000000, 0.001f, "the cell count overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = pathOf("refused.binvox");
    EXPECT_THAT(
        [&] {
          create(Vec3f(0, 0, 0), c.x, c.y, c.z, c.resolution, path);
        },
        ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
    EXPECT_THAT(folderContents(), ElementsAre("kept.binvox"));
    EXPECT_EQ(grid_.bitCount(), 192u);
    EXPECT_TRUE(grid_.isOccupied(77));
  }
}

TEST_F(VoxelGridTest, AFailedWriteLeavesNoFileAndSaysSo) {
  std::vector<std::string> errors;
  // The sink refers to the local errors vector, so it must be removed before the test returns.
  // That is why the checks in between are EXPECT and the ASSERT on the count comes after
  // RemoveLogSink.
  const int sink = engine::AddLogSink([&](const engine::FLogLine& line) {
    if (line.verbosity == engine::ELogVerbosity::Error)
      errors.push_back(line.text);
  });
  engine::SetLogEcho(false);

  EXPECT_FALSE(create(Vec3f(1, 0, -1), 8, 4, 6, 1, pathOf("missing/box.binvox")));
  // The grid is made all the same.
  EXPECT_EQ(grid_.bitCount(), 192u);
  EXPECT_TRUE(grid_.isOccupied(78));

  // A folder under the name: the rename fails, and the temporary file goes.
  std::filesystem::create_directories(folder_ / "taken");
  EXPECT_FALSE(create(Vec3f(1, 0, -1), 2, 2, 2, 1, pathOf("taken")));

  engine::SetLogEcho(true);
  engine::RemoveLogSink(sink);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Could not open output file to write voxel grid!");
  EXPECT_THAT(errors[1], HasSubstr("Could not write the voxel grid to " + pathOf("taken")));
  EXPECT_THAT(folderContents(), ElementsAre("taken"));
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "taken"));
}

TEST_F(VoxelGridTest, AnExistingFileIsReplacedWhole) {
  const std::string path = pathOf("old.binvox");
  // The old content is far longer than the new file, so overwriting only its start would leave old
  // bytes behind. The size check allows the header plus 2 bytes, which are the single pair 0, 8.
  std::ofstream(path) << std::string(10000, 'x');
  ASSERT_TRUE(create(Vec3f(400, 400, 0), 2, 2, 2, 1, path));
  EXPECT_EQ(read(path)["pairs"], json({{0, 8}}));
  EXPECT_EQ(std::filesystem::file_size(path),
            std::string("#binvox 1\ndim 2 2 2\ntranslate -1 -1 -1\nscale 0.5\ndata\n").size() + 2);
  EXPECT_THAT(folderContents(), ElementsAre("old.binvox"));
}

}  // namespace
}  // namespace qalt
