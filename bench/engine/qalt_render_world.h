#pragma once

// The shipped Qalt world and the view the render benchmarks draw.

#include <cstdint>
#include <memory>

#include <Eigen/Geometry>

#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/engine.h"

namespace engine {

// The Qalt level, started once, and a snapshot of its collision scene and its light (the sun
// and the lamps) to render from.
struct QaltRenderWorld {
  QaltRenderWorld() {
    FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.default_map = "Qalt";
    config.threaded_rendering = false;
    config.echo_screen_messages = false;
    engine = std::make_unique<UEngine>(config);
    engine->Start();
    const FCaptureScene scene = TakeCaptureScene(*engine->GetWorld());
    snapshot = scene.snapshot;
    lighting = scene.lighting;
  }
  std::unique_ptr<UEngine> engine;
  std::shared_ptr<const collision::SceneSnapshot> snapshot;
  FSceneLighting lighting;
};

inline QaltRenderWorld& RenderWorld() {
  static QaltRenderWorld world;
  return world;
}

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
