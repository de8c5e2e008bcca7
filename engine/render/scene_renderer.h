#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <Eigen/Geometry>

#include "engine/collision/scene_snapshot.h"
#include "engine/core/worker_pool.h"
#include "engine/render/render_constants.h"
#include "engine/render/render_target.h"

namespace engine {

// Where a view looks from and how it projects, engine units and frame (render_constants.h
// has the conventions).
struct FRenderView {
  Eigen::Vector3d location = Eigen::Vector3d::Zero();
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  int32_t width = 0;
  int32_t height = 0;
  bool orthographic = false;
  // Degrees across the longer side (perspective).
  float fov_degrees = 90.0F;
  // Engine units across the width (orthographic).
  float ortho_width = 512.0F;
  float units_per_meter = 100.0F;

  bool operator==(const FRenderView& o) const;
  // Pixels per unit of lateral offset at unit forward distance (perspective) or per engine
  // unit (orthographic).
  double FocalLength() const;
};

// A point or spot light of the world, engine frame and units.
struct FSceneLight {
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  // Linear colour times the light's intensity (render_constants.h has the units).
  Eigen::Vector3f intensity = Eigen::Vector3f::Zero();
  // Nothing beyond this distance is lit (engine units); the light fades out towards it.
  float attenuation_radius = 1000.0F;
  // Spot lights: the unit direction the light points along and the cosines of the half-angles
  // of the full-brightness inner cone and of the outer cone it fades out to. A point light has
  // cos_outer = -1 (every direction).
  Eigen::Vector3f direction = Eigen::Vector3f::UnitX();
  float cos_inner = -1.0F;
  float cos_outer = -1.0F;
};

// The world's weather as the Scene image shows it: each amount from 0 (none) to 1 (the most);
// values outside are taken as the nearest end. All 0 costs nothing.
struct FSceneWeather {
  float rain = 0.0F;
  float road_wetness = 0.0F;
  float snow = 0.0F;
  float road_snow = 0.0F;
  float maple_leaf = 0.0F;
  float road_leaf = 0.0F;
  float dust = 0.0F;
  float fog = 0.0F;
  // Moves falling rain, snow and leaves; the same time draws the same particles.
  double time_seconds = 0.0;

  bool Any() const;
};

struct FSceneLighting {
  // Unit vector towards the sun, engine frame.
  Eigen::Vector3f sun_direction =
      Eigen::Vector3f(kDefaultSunDirection[0], kDefaultSunDirection[1], kDefaultSunDirection[2]);
  // The sun light's colour times its intensity over its default intensity: (1, 1, 1) for a
  // white sun at its default. Its elevation adds the colour of the hour (render_constants.h).
  Eigen::Vector3f sun_intensity = Eigen::Vector3f::Ones();
  std::vector<FSceneLight> lights;
  FSceneWeather weather;
};

// A capture's previous frame, for optical flow. The frame's draws on the render thread and
// image requests drawing on their own threads share it: a pass holds `mutex` from reading it to
// replacing it, so two passes never interleave.
struct FCaptureHistory {
  std::mutex mutex;
  bool valid = false;
  FRenderView view;
  std::shared_ptr<const collision::SceneSnapshot> snapshot;
};

// One image of a pass: its kind and where it goes (a texture of the view's size).
struct FRenderOutput {
  ESceneCaptureKind kind = ESceneCaptureKind::Scene;
  FRHITexture2D* texture = nullptr;
  // Optical-flow kinds only: read, then set to this pass.
  FCaptureHistory* history = nullptr;
};

// Work of the caller's own that runs in a pass's loop once every pixel of the pass is drawn:
// `count` items, handed out after the draw's own, each run once on any of the loop's threads, so
// that the threads the draw's last items leave go on to it instead of sleeping until the caller
// starts a loop of its own and wakes them again. An item waits for the draw (spinning briefly,
// then asleep until the draw's last item wakes it). `run` must not throw.
struct FAfterDrawWork {
  std::size_t count = 0;
  std::function<void(std::size_t item)> run;
};

// Draws every output of one view in one pass: what the ray through each pixel centre meets first
// on `snapshot` (drawn into tiles, or traced where the view asks for it), spread over `pool` when
// given, every image from the same hit record. Scene images add the sun's
// shadow rays and, where a pixel's neighbours show another surface or light, several samples
// across the pixel; the data kinds stay the one sample at the pixel centre. Outputs whose
// texture is not the view's size are skipped. Any thread, several at once, as long as no two
// draw into one texture. `after` runs in the same loop, after the draw, also when nothing is
// drawn or the draw throws. Throws std::invalid_argument for a non-positive size.
void RenderView(const std::shared_ptr<const collision::SceneSnapshot>& snapshot,
                const FRenderView& view, const FSceneLighting& lighting,
                const std::vector<FRenderOutput>& outputs, WorkerPool* pool,
                const FAfterDrawWork& after = {});

// The segment of pixel (u, v)'s ray from the near plane to the far distance, engine units.
collision::TraceSegment PixelRay(const FRenderView& view, int32_t u, int32_t v);

}  // namespace engine
