#pragma once

// An engine on an empty level, with boxes placed as static-mesh actors: the small world in which
// the vehicle tests sweep, drop and trace.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt::testing {

class BoxWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", engine::testing::kBasicAssets);
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  // A 1 m cube scaled and placed by `at` (engine units).
  engine::AStaticMeshActor* spawnBox(const std::string& name, const engine::FTransform& at) {
    engine::FActorSpawnParameters params;
    params.Name = name;
    auto* box = engine::Cast<engine::AStaticMeshActor>(
        world_->SpawnActor(engine::AStaticMeshActor::StaticClass(), at, params));
    box->GetStaticMeshComponent()->SetStaticMesh(
        engine::LoadObject<engine::UStaticMesh>("/Game/Meshes/Cube"));
    return box;
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
};

}  // namespace qalt::testing
