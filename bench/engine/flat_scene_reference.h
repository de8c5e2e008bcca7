/*
 * Draws one view into a texture by tracing a collision snapshot. A run of pixels goes through two
 * passes: first a segment is built for each pixel and the whole batch is traced, then the hits are
 * shaded in pixel order so that neighbours can share a colour. The runs share only read-only
 * inputs and write separate pixels, so a pool can take them in parallel. The texture must already
 * hold width x height pixels, because nothing here sizes it.
 */
#pragma once

// The Scene pass as the renderer drew it before it had textures, shadows, sky and anti-aliasing,
// kept as the render benchmarks' reference: one ray per pixel centre, each surface its flat
// material colour × (0.35 + 0.65 max(0, n · sun)), a flat sky, the sRGB curve, the colour
// reused along a face.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Geometry>

#include "engine/collision/scene_snapshot.h"
#include "engine/core/worker_pool.h"
#include "engine/render/render_constants.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_renderer.h"

namespace engine {

inline void RenderFlatSceneReference(
    const std::shared_ptr<const collision::SceneSnapshot>& snapshot, const FRenderView& view,
    const Eigen::Vector3f& sun, FRHITexture2D* texture, WorkerPool* pool) {
  constexpr float kAmbient = 0.35F, kSun = 0.65F;
  // Written to the target without passing through encode, so these values are already on the sRGB
  // curve.
  constexpr float kSky[3] = {0.53F, 0.70F, 0.92F};
  const auto encode = [](float linear) {
    const float c = std::clamp(linear, 0.0F, 1.0F);
    return c <= 0.0031308F ? 12.92F * c : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  };
  FFloat16Color* pixels = texture->Pixels();
  const std::size_t width = static_cast<std::size_t>(view.width);
  const std::size_t count = width * static_cast<std::size_t>(view.height);
  collision::TraceParams params;
  params.target = collision::TraceTarget::kRendered;
  // The view's axes and focal length once per pass, as the renderer took them.
  const Eigen::Matrix3d axes = view.rotation.normalized().toRotationMatrix();
  const double f = view.FocalLength();
  const auto ray = [&](std::size_t u, std::size_t v) {
    // Offsets are taken at pixel centres: at width 256, column 0 gives -127.5 / f and column 255
    // gives +127.5 / f. Row 0 is the top, hence the flipped sign in z.
    const double y = (static_cast<double>(u) + 0.5 - 0.5 * view.width) / f;
    const double z = (0.5 * view.height - (static_cast<double>(v) + 0.5)) / f;
    collision::TraceSegment segment;
    if (view.orthographic) {
      const Eigen::Vector3d origin = view.location + y * axes.col(1) + z * axes.col(2);
      segment.start = (origin + kNearClippingPlane * axes.col(0)).cast<float>();
      segment.end = (origin + kFarRenderDistance * axes.col(0)).cast<float>();
    } else {
      // Left unnormalised: its forward part is exactly 1, so the near and far distances below are
      // flat planes across the view, not spheres around the eye.
      const Eigen::Vector3d direction = axes.col(0) + y * axes.col(1) + z * axes.col(2);
      segment.start = (view.location + kNearClippingPlane * direction).cast<float>();
      segment.end = (view.location + kFarRenderDistance * direction).cast<float>();
    }
    return segment;
  };
  auto range = [&](std::size_t begin, std::size_t end) {
    // Kept per thread, since runs may execute at once, and reused so that later runs seldom
    // allocate.
    thread_local std::vector<collision::TraceSegment> segments;
    thread_local std::vector<collision::RayHit> hits;
    segments.resize(end - begin);
    hits.resize(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      segments[i - begin] = ray(i % width, i / width);
    }
    snapshot->TraceSingleBatch(segments.data(), segments.size(), params, hits.data(), nullptr);
    const collision::SceneComponent* component = nullptr;
    bool valid = false;
    collision::ComponentId last_id = collision::kNoComponent;
    Eigen::Vector3f last_normal = Eigen::Vector3f::Zero();
    FFloat16Color last;
    for (std::size_t i = begin; i < end; ++i) {
      const collision::RayHit& hit = hits[i - begin];
      // Looks the component up only when the id changes. A hit whose component is not found is
      // drawn as sky.
      if (hit.blocking_hit && (component == nullptr || component->id != hit.component_id))
        component = snapshot->FindComponent(hit.component_id);
      const bool on = hit.blocking_hit && component != nullptr;
      const collision::ComponentId id = on ? hit.component_id : collision::kNoComponent;
      // Colour depends only on component and normal, so equal neighbours skip the three pow calls;
      // valid forces the first pixel to be shaded.
      if (!valid || id != last_id || hit.impact_normal != last_normal) {
        if (!on) {
          last = FFloat16Color(kSky[0], kSky[1], kSky[2], 1);
        } else {
          // With n · sun = 0.5 the light is 0.675, so a channel of 0.8 becomes 0.54 and encodes to
          // about 0.76.
          const float light = kAmbient + kSun * std::max(0.0F, hit.impact_normal.dot(sun));
          const FLinearColor& c = component->desc.material_color;
          last = FFloat16Color(encode(c.R * light), encode(c.G * light), encode(c.B * light), 1);
        }
        valid = true;
        last_id = id;
        last_normal = hit.impact_normal;
      }
      pixels[i] = last;
    }
  };
  if (pool == nullptr)
    range(0, count);
  else
    pool->ParallelFor(count, 256, range);
}

}  // namespace engine
