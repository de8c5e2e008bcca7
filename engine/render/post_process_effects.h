#pragma once

// The post-processing of a capture's image after the ray cast: what its post-process settings,
// blendables and render target ask for, resolved on the game thread into plain values, then
// applied on the render thread to the pixels just drawn. An effect that is off costs nothing,
// and a capture with none keeps the renderer's pixels untouched.
//
// Order, as a camera's pipeline would: depth of field on the scene, then exposure and gamma on
// the colour image, then each blendable material in the order of the blendables (the camera
// adds its lens distortion before its sensor noise).

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "engine/render/post_process_depth_of_field.h"
#include "engine/render/post_process_lens_distortion.h"
#include "engine/render/post_process_noise.h"
#include "engine/render/render_constants.h"
#include "engine/render/scene_renderer.h"

namespace engine {

class FRHITexture2D;
class UTextureRenderTarget2D;
class USceneCaptureComponent2D;
class UWorld;
class WorkerPool;

// Target gamma the renderer's colour images are encoded for: a target with this gamma (or none,
// 0) shows them as drawn, another gamma g re-encodes each channel v as v^(kReferenceTargetGamma /
// g). It is the gamma a camera's Scene capture gets by default.
constexpr float kReferenceTargetGamma = 1.4F;

struct FPostProcessEffects {
  // Scene only: a blur by circle of confusion, when the lens is focused.
  std::optional<FDepthOfField> depth_of_field;
  // Scene only: linear light is scaled by 2^bias ("AutoExposureBias", in stops), then the
  // channels are re-encoded for the target gamma. 1 and kReferenceTargetGamma change nothing.
  float exposure_scale = 1.0F;
  float target_gamma = kReferenceTargetGamma;
  // The blendable materials that change pixels, in blendable order.
  std::vector<std::variant<FLensDistortion, FSensorNoise>> blendables;
  // Sensor noise is a function of these: the capture's own seed and the world's time (set only
  // when there is noise).
  uint32_t noise_seed = 0;
  double time_seconds = 0.0;

  bool Any() const;
  bool NeedsDepth() const { return depth_of_field.has_value(); }
};

// Game thread. What `capture`'s post-processing does to the `kind` image it draws into
// `target`: its exposure bias and depth of field (Scene only), the target's gamma (Scene only),
// and every blendable with a positive weight whose material is a post-process material (sensor
// noise with the instance's parameters; lens distortion with the coefficients of `world`'s
// instance of the material's parameter collection). Effects whose values change nothing are
// left out.
FPostProcessEffects ResolvePostProcessEffects(const USceneCaptureComponent2D& capture,
                                              const UTextureRenderTarget2D& target, UWorld& world);

// Render thread. The effects of the outputs of one render pass: collected before the pass (it
// adds the planar depth the depth of field reads as an output of its own), applied after it.
class FPostProcessPass {
 public:
  explicit FPostProcessPass(const FRenderView& view);
  ~FPostProcessPass();
  FPostProcessPass(const FPostProcessPass&) = delete;
  FPostProcessPass& operator=(const FPostProcessPass&) = delete;

  // Remembers an output's effects; outputs without any are not kept.
  void Add(ESceneCaptureKind kind, FRHITexture2D* texture, const FPostProcessEffects& effects);
  // Appends the depth output the pass must also draw, when an effect needs depth and the pass
  // draws no planar depth without effects of its own, which serves otherwise. A depth of field
  // that nothing in `snapshot` lies near enough to blur (its sharp band reaching to infinity,
  // and no component's box meeting the view nearer than its near end) is dropped instead, and
  // one that only some rows' view meets looks at those rows alone.
  void AddDepthOutput(std::vector<FRenderOutput>& outputs,
                      const collision::SceneSnapshot& snapshot);
  // Whether Apply would change any pixel (once AddDepthOutput has dropped what nothing needs):
  // when not, the pass's pixels are final as drawn.
  bool ChangesPixels() const;
  // After the pass: applies every output's effects to its pixels.
  void Apply(WorkerPool* pool);

 private:
  struct Entry {
    ESceneCaptureKind kind;
    FRHITexture2D* texture;
    FPostProcessEffects effects;
    // The rows its depth of field may blur, once the pass has looked (empty: every row).
    std::vector<FRowSpan> blur_rows;
  };

  FRenderView view_;
  std::vector<Entry> entries_;
  std::unique_ptr<FRHITexture2D> depth_;
  // What the effects read as the planar depth: depth_, an output of the pass, or null.
  const FRHITexture2D* depth_source_ = nullptr;
};

// Applies `effects` to one `kind` image of `view`; `planar_depth` (metres in R, the view's size)
// is read by the depth of field and may be null when it is off, and `blur_rows`, when given,
// are the only rows it may blur.
void ApplyPostProcessEffects(const FPostProcessEffects& effects, const FRenderView& view,
                             ESceneCaptureKind kind, FRHITexture2D& image,
                             const FRHITexture2D* planar_depth, WorkerPool* pool,
                             const std::vector<FRowSpan>* blur_rows = nullptr);

}  // namespace engine
