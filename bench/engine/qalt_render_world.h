#pragma once

// The shipped Qalt world and the view the render benchmarks draw.

#include <cstdint>
#include <memory>

#include <Eigen/Geometry>

#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/engine.h"

namespace engine {

// The Qalt level, started once, and a snapshot of its collision scene to render from.
struct QaltRenderWorld {
  QaltRenderWorld() {
    FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.default_map = "Qalt";
    config.threaded_rendering = false;
    config.echo_screen_messages = false;
    engine = std::make_unique<UEngine>(config);
    engine->Start();
    engine->GetWorld()->GetCollisionScene().Commit();
    snapshot = engine->GetWorld()->GetCollisionScene().GetScene().Snapshot();
  }
  std::unique_ptr<UEngine> engine;
  std::shared_ptr<const collision::SceneSnapshot> snapshot;
};

inline QaltRenderWorld& RenderWorld() {
  static QaltRenderWorld world;
  return world;
}

// From the player start towards the red cube, the wall and the ball in view.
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
