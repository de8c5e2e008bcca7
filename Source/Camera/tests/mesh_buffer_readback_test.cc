#include "Source/Camera/mesh_buffer_readback.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/tests/render_test_scene.h"
#include "Source/World/mesh_stencil_ids.h"
#include "Source/vonrel_registration.h"
#include "engine/assets/level_loader.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

constexpr const char* kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]},
  "/Game/Meshes/Strip": {"class": "StaticMesh", "primitive": "box", "size": [10, 10, 10]}
})";

// Cube and Twice share a place; Twice is scaled by 2. Pair holds two meshes. The sky, camera
// and engine-default meshes are left out whatever their letter case.
constexpr const char* kLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Cube", "location": [500, 0, 50],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Twice", "location": [500, 0, 50], "scale": [2, 2, 2],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Pair",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"},
                  {"name": "Second", "class": "StaticMeshComponent",
                   "mesh": "/Game/Meshes/Strip"}]},
  {"class": "StaticMeshActor", "name": "SkySphere",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "CAMERA_Rig",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Default_Floor",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Bare",
   "components": [{"name": "StaticMeshComponent0"}]}
]})";

class MeshBufferReadbackTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    setMeshNamingMethod(kMeshNamedByOwner);
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Empty.json", kLevel);
    engine::FEngineConfig config = engine::testing::TestEngineConfig(content_.Root());
    config.threaded_rendering = GetParam();
    engine_ = std::make_unique<engine::UEngine>(config);
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }
  void TearDown() override {
    engine_->Shutdown();
    setMeshNamingMethod(kMeshNamedByOwner);
  }

  std::map<std::string, std::vector<MeshBuffers>> byName() {
    std::map<std::string, std::vector<MeshBuffers>> meshes;
    for (MeshBuffers& mesh : readMeshBuffers()) meshes[mesh.name].push_back(mesh);
    return meshes;
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
};

// Every record is whole: three floats per vertex and every index names one.
void expectWhole(const MeshBuffers& mesh) {
  EXPECT_EQ(mesh.vertices.size() % 3, 0u) << mesh.name;
  ASSERT_FALSE(mesh.indices.empty()) << mesh.name;
  for (int32_t index : mesh.indices) {
    EXPECT_GE(index, 0) << mesh.name;
    EXPECT_LT(static_cast<size_t>(index), mesh.vertices.size() / 3) << mesh.name;
  }
}

TEST_P(MeshBufferReadbackTest, ListsNamedMeshesInWorldCentimetres) {
  auto meshes = byName();
  std::vector<std::string> names;
  for (const auto& entry : meshes) names.push_back(entry.first);
  // Lower-cased owner names; the two meshes of one actor give two records of its name.
  EXPECT_EQ(names, (std::vector<std::string>{"cube", "pair", "twice"}));
  ASSERT_EQ(meshes["pair"].size(), 2u);
  const MeshBuffers& cube = meshes["cube"][0];
  const MeshBuffers& twice = meshes["twice"][0];
  for (const MeshBuffers* mesh :
       std::vector<const MeshBuffers*>{&cube, &twice, &meshes["pair"][0], &meshes["pair"][1]}) {
    expectWhole(*mesh);
  }
  // Engine frame and units, not NED metres: the Cube's 100-unit box about (500, 0, 50).
  EXPECT_EQ(cube.position, Vec3f(500, 0, 50));
  EXPECT_TRUE(cube.orientation.isApprox(Quatf::Identity()));
  ASSERT_EQ(cube.vertices.size(), twice.vertices.size());
  EXPECT_EQ(cube.indices, twice.indices);
  for (size_t k = 0; k < cube.vertices.size(); ++k) {
    const float centre = cube.position[k % 3];
    EXPECT_FLOAT_EQ(std::abs(cube.vertices[k] - centre), 50.0F) << k;
    // Scale 2 doubles every offset from the component's location.
    EXPECT_FLOAT_EQ(twice.vertices[k] - centre, 2 * (cube.vertices[k] - centre)) << k;
  }
}

TEST_P(MeshBufferReadbackTest, WidensBothIndexWidths) {
  // Pair's second mesh gets 70,000 vertices (32-bit indices) and one triangle on the last.
  auto* strip = engine::Cast<engine::UStaticMeshComponent>(
      world_->FindActorByName("Pair")->GetComponents()[1]);
  ASSERT_NE(strip, nullptr);
  std::vector<engine::FVector> vertices;
  for (int i = 0; i < 70000; ++i) vertices.push_back({float(i), 0, 0});
  const_cast<engine::UStaticMesh*>(strip->GetStaticMesh())
      ->SetGeometry(vertices, {69999, 1, 65536});
  auto meshes = byName();
  const MeshBuffers& cube = meshes["cube"][0];
  const MeshBuffers& wide = meshes["pair"][1];
  // The Cube's 16-bit buffer arrives as the mesh's own index list.
  const auto* cube_mesh = engine::Cast<engine::UStaticMeshComponent>(
                              world_->FindActorByName("Cube")->GetComponents()[0])
                              ->GetStaticMesh();
  ASSERT_EQ(cube_mesh->GetRenderData()->LODResources[0].IndexBuffer.GetStride(), 2u);
  EXPECT_EQ(cube.indices,
            std::vector<int32_t>(cube_mesh->GetIndices().begin(), cube_mesh->GetIndices().end()));
  EXPECT_EQ(wide.indices, (std::vector<int32_t>{69999, 1, 65536}));
  ASSERT_EQ(wide.vertices.size(), 70000u * 3);
  EXPECT_FLOAT_EQ(wide.vertices[3 * 69999], 69999.0F);
}

TEST_P(MeshBufferReadbackTest, AssetNamingAndEmptyLevels) {
  setMeshNamingMethod(kMeshNamedByAsset);
  auto meshes = byName();
  // Every named mesh is now "cube" but Pair's second, "strip".
  EXPECT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes["strip"].size(), 1u);
  EXPECT_EQ(meshes["cube"].size(), 6u);
}

TEST_P(MeshBufferReadbackTest, VisitsEveryLoadedWorld) {
  // A second world loaded beside the engine's, holding one mesh of its own.
  auto other = std::make_unique<engine::UWorld>();
  engine::PopulateWorldFromLevel(*other, "Other", nlohmann::ordered_json::parse(R"({"actors": [
    {"class": "StaticMeshActor", "name": "Elsewhere", "location": [0, 3000, 10],
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Strip"}]}]})"));
  auto meshes = byName();
  EXPECT_EQ(meshes.size(), 4u);
  EXPECT_EQ(meshes["cube"].size(), 1u);
  ASSERT_EQ(meshes["elsewhere"].size(), 1u);
  const MeshBuffers& elsewhere = meshes["elsewhere"][0];
  expectWhole(elsewhere);
  EXPECT_EQ(elsewhere.position, Vec3f(0, 3000, 10));
  for (size_t k = 1; k < elsewhere.vertices.size(); k += 3)
    EXPECT_FLOAT_EQ(std::abs(elsewhere.vertices[k] - 3000), 5.0F) << k;
  // A world that is gone is no longer visited.
  other.reset();
  EXPECT_EQ(byName().count("elsewhere"), 0u);
}

INSTANTIATE_TEST_SUITE_P(RenderThread, MeshBufferReadbackTest, ::testing::Bool(),
                         testing::renderThreadName);

}  // namespace
}  // namespace qalt
