#pragma once

// The shipped Qalt world and the view the render benchmarks draw.

#include <cstdint>
#include <memory>

#include <Eigen/Geometry>

#include "engine/assets/level_loader.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/engine.h"

namespace engine {

// A snapshot of a world's collision scene and its light (the sun and the lamps) to render from.
struct RenderScene {
  void Take(UWorld& world) {
    const FCaptureScene scene = TakeCaptureScene(world);
    snapshot = scene.snapshot;
    lighting = scene.lighting;
  }
  std::shared_ptr<const collision::SceneSnapshot> snapshot;
  FSceneLighting lighting;
};

// The Qalt level, started once.
struct QaltRenderWorld : RenderScene {
  QaltRenderWorld() {
    FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.default_map = "Qalt";
    config.threaded_rendering = false;
    config.echo_screen_messages = false;
    engine = std::make_unique<UEngine>(config);
    engine->Start();
    Take(*engine->GetWorld());
  }
  std::unique_ptr<UEngine> engine;
};

inline QaltRenderWorld& RenderWorld() {
  static QaltRenderWorld world;
  return world;
}

#ifdef QALT_BOX_WORLD_FILE
// The world of boxes the default level was before (the ground, Cube, Wall, Tower and Ball in the
// same places, a sun), built with the Qalt level's content: what the flat Scene pass drew.
struct BoxRenderWorld : RenderScene {
  BoxRenderWorld() {
    RenderWorld();
    world = std::make_unique<UWorld>();
    PopulateWorldFromLevel(*world, "BoxWorld", ReadLevelFile(QALT_BOX_WORLD_FILE));
    world->BeginPlay();
    Take(*world);
  }
  std::unique_ptr<UWorld> world;
};

inline BoxRenderWorld& TodaysRenderWorld() {
  static BoxRenderWorld world;
  return world;
}
#endif

// From the player start towards the red cube, with the wall, the ball, trees and a house in
// view.
inline FRenderView ViewOf(int32_t width, int32_t height) {
  FRenderView view;
  view.location = Eigen::Vector3d(-300, -200, 250);
  view.rotation = Eigen::AngleAxisd(0.35, Eigen::Vector3d::UnitZ()) *
                  Eigen::AngleAxisd(0.12, Eigen::Vector3d::UnitY());
  view.width = width;
  view.height = height;
  return view;
}

}  // namespace engine
