#pragma once

#include <string>

#include <gtest/gtest.h>

#include "engine/assets/asset_loader.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"

// What the rendering tests share: the wall the image tests look at, and the names of runs with
// and without a render thread.
namespace qalt::testing {

inline constexpr int kWallStencil = 42;

// "Wall", the content's 1 m "/Game/Meshes/Cube" stretched to 50 m square with its face 5 m
// ahead of the origin along +x, drawn into custom depth with stencil kWallStencil.
inline engine::AStaticMeshActor* spawnStencilWall(engine::UWorld& world) {
  engine::FActorSpawnParameters params;
  params.Name = "Wall";
  auto* wall = engine::Cast<engine::AStaticMeshActor>(
      world.SpawnActor(engine::AStaticMeshActor::StaticClass(),
                       engine::FTransform(engine::FVector(550, 0, 0)), params));
  wall->SetActorScale3D(engine::FVector(1, 50, 50));
  engine::UStaticMeshComponent* mesh = wall->GetStaticMeshComponent();
  mesh->SetStaticMesh(engine::LoadObject<engine::UStaticMesh>("/Game/Meshes/Cube"));
  mesh->SetCustomDepthStencilValue(kWallStencil);
  mesh->SetRenderCustomDepth(true);
  return wall;
}

// Names a run of a suite over ::testing::Bool() render-thread settings.
inline std::string renderThreadName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Threaded" : "Inline";
}

}  // namespace qalt::testing
