#pragma once

// Renders the kinds of one view into textures and reads them back as the capture code does,
// through the render thread's surface reads.

#include <cmath>
#include <vector>

#include "engine/collision/scene.h"
#include "engine/core/worker_pool.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/render_thread.h"

namespace engine::testing {

// Renders the kinds of one view and reads them back as the capture code does, through the
// render thread's surface reads.
class Frame {
 public:
  Frame(const std::vector<ESceneCaptureKind>& kinds, const FRenderView& view)
      : kinds_(kinds), view_(view), textures_(kinds.size()), histories_(kinds.size()) {
    for (FRHITexture2D& texture : textures_)
      texture.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
  }

  void Render(const collision::Scene& scene, const FRenderView& view,
              const FSceneLighting& lighting = FSceneLighting()) {
    std::vector<FRenderOutput> outputs;
    for (std::size_t k = 0; k < kinds_.size(); ++k)
      outputs.push_back({kinds_[k], &textures_[k], &histories_[k]});
    RenderView(scene.Snapshot(), view, lighting, outputs, &pool_);
  }
  void Render(const collision::Scene& scene) { Render(scene, view_); }

  float Float(std::size_t output, int32_t u, int32_t v, int channel = 0) {
    std::vector<FFloat16Color> halves;
    OnRenderThread([&] {
      FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceFloatData(
          &textures_[output], FIntRect(0, 0, view_.width, view_.height), halves, CubeFace_PosX, 0,
          0);
    });
    const FFloat16Color& p = halves.at(static_cast<std::size_t>(v) * view_.width + u);
    const FFloat16* channels[] = {&p.R, &p.G, &p.B, &p.A};
    return channels[channel]->GetFloat();
  }

  FColor Bytes(std::size_t output, int32_t u, int32_t v) {
    return AllBytes(output).at(static_cast<std::size_t>(v) * view_.width + u);
  }

  // Row after row.
  std::vector<FColor> AllBytes(std::size_t output) {
    std::vector<FColor> bytes;
    OnRenderThread([&] {
      FReadSurfaceDataFlags flags(RCM_UNorm, CubeFace_MAX);
      flags.SetLinearToGamma(false);
      FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceData(
          &textures_[output], FIntRect(0, 0, view_.width, view_.height), bytes, flags);
    });
    return bytes;
  }

 private:
  template <class Body>
  static void OnRenderThread(Body body) {
    EnqueueRenderCommand("Read", body);
    FlushRenderingCommands();
  }

  std::vector<ESceneCaptureKind> kinds_;
  FRenderView view_;
  std::vector<FRHITexture2D> textures_;
  std::vector<FCaptureHistory> histories_;
  WorkerPool pool_{4};
};

// The linear value of an sRGB-encoded channel.
inline float LinearOf(float encoded) {
  return encoded <= 0.04045F ? encoded / 12.92F : std::pow((encoded + 0.055F) / 1.055F, 2.4F);
}

}  // namespace engine::testing
