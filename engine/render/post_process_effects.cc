#include "engine/render/post_process_effects.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/assets/material.h"
#include "engine/collision/scene_snapshot.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/material_parameter_collection_instance.h"
#include "engine/framework/world.h"
#include "engine/render/post_process_exposure.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/render/scene_renderer.h"

namespace engine {
namespace {

// A capture's noise seed: stable across runs for the same capture, different between captures.
uint32_t SeedOf(const std::string& path) {
  uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : path) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619U;
  }
  return hash;
}

std::optional<FDepthOfField> DepthOfFieldOf(const FPostProcessSettings& p, float units_per_meter) {
  // Only a focus distance turns it on (a cine camera's manual focus); none, or 0, is off.
  if (!p.bOverride_DepthOfFieldFocalDistance || !(p.DepthOfFieldFocalDistance > 0.0F) ||
      !(units_per_meter > 0.0F)) {
    return std::nullopt;
  }
  FDepthOfField dof;
  dof.focus_distance_m = p.DepthOfFieldFocalDistance / units_per_meter;
  // The lens opens no wider than its widest f-stop.
  dof.f_number = p.bOverride_DepthOfFieldMinFstop
                     ? std::max(p.DepthOfFieldFstop, p.DepthOfFieldMinFstop)
                     : p.DepthOfFieldFstop;
  dof.sensor_width_mm = p.DepthOfFieldSensorWidth;
  return dof;
}

std::optional<FLensDistortion> LensDistortionOf(const UMaterial& base, UWorld& world) {
  const UMaterialParameterCollectionInstance* values =
      world.GetParameterCollectionInstance(base.ParameterCollection);
  if (values == nullptr)
    return std::nullopt;
  FLensDistortion d;
  const std::pair<const char*, float*> fields[] = {
      {"K1", &d.K1}, {"K2", &d.K2}, {"K3", &d.K3}, {"P1", &d.P1}, {"P2", &d.P2}};
  for (const auto& [name, field] : fields) {
    float value = 0.0F;
    if (values->GetScalarParameterValue(name, value) && std::isfinite(value))
      *field = value;
  }
  if (!d.Any())
    return std::nullopt;
  return d;
}

// Whether `box` meets the part of a perspective view whose planar depth is under `depth`
// (engine units) and that rows [first_row, end_row) show: the pyramid from the camera to those
// rows' rectangle at that depth, every ray through their pixel centres within it. Two convex
// solids meet unless the projections on one of the axes that could part them (each one's face
// normals, and each pair of their edges' cross products) lie apart.
bool MeetsNearPyramid(const Eigen::AlignedBox3d& box, const FRenderView& view, double depth,
                      int32_t first_row, int32_t end_row) {
  const Eigen::Matrix3d axes = view.rotation.normalized().toRotationMatrix();
  const Eigen::Vector3d forward = axes.col(0), right = axes.col(1), up = axes.col(2);
  const double f = view.FocalLength();
  const Eigen::Vector3d across = right * (0.5 * view.width / f);
  const Eigen::Vector3d top = up * ((0.5 * view.height - first_row) / f);
  const Eigen::Vector3d bottom = up * ((0.5 * view.height - end_row) / f);
  const Eigen::Vector3d pyramid[5] = {view.location,
                                      view.location + depth * (forward + across + top),
                                      view.location + depth * (forward - across + top),
                                      view.location + depth * (forward - across + bottom),
                                      view.location + depth * (forward + across + bottom)};
  Eigen::Vector3d pyramid_edges[6] = {right, up};
  for (int c = 0; c < 4; ++c) pyramid_edges[2 + c] = pyramid[1 + c] - pyramid[0];
  std::vector<Eigen::Vector3d> candidates = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(),
                                             Eigen::Vector3d::UnitZ(), forward};
  for (int c = 0; c < 4; ++c)
    candidates.push_back(pyramid_edges[2 + c].cross(pyramid_edges[2 + (c + 1) % 4]));
  for (int a = 0; a < 3; ++a) {
    for (const Eigen::Vector3d& edge : pyramid_edges)
      candidates.push_back(Eigen::Vector3d::Unit(a).cross(edge));
  }
  for (const Eigen::Vector3d& axis : candidates) {
    if (axis.squaredNorm() < 1e-18)
      continue;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double box_min = kInf, box_max = -kInf, pyramid_min = kInf, pyramid_max = -kInf;
    for (int c = 0; c < 8; ++c) {
      const double at = axis.dot(box.corner(static_cast<Eigen::AlignedBox3d::CornerType>(c)));
      box_min = std::min(box_min, at);
      box_max = std::max(box_max, at);
    }
    for (const Eigen::Vector3d& point : pyramid) {
      const double at = axis.dot(point);
      pyramid_min = std::min(pyramid_min, at);
      pyramid_max = std::max(pyramid_max, at);
    }
    if (box_max < pyramid_min || pyramid_max < box_min)
      return false;
  }
  return true;
}

// Rows of a strip whose view is tested apart for what may blur.
constexpr int32_t kBlurStripRows = 16;

// The rows whose surfaces may lie outside the lens's sharp band; none when no surface in view
// may. Near the camera only planar depths under its near end blur, so a component whose box
// stays out of the part of a strip's view nearer than that cannot hold one there: the default
// camera's lens, focused a kilometre away, blurs nothing nearer than 2 m at 1080p, which its
// view of the ground a metre below reaches only in its lowest rows.
std::vector<FRowSpan> RowsThatMayBlur(const FDepthOfField& dof, const FRenderView& view,
                                      const collision::SceneSnapshot& snapshot) {
  const double f = view.FocalLength();
  if (view.orthographic || !dof.IsValid(f, view.width))
    return {};
  const FDepthOfField::SharpBand band = dof.SharpDepths(f, view.width);
  if (!std::isinf(band.far_m))
    return {{0, view.height}};
  // A little deeper than the band's end, past the rounding of the depths the blur compares.
  const double depth = 1.01 * band.near_m * view.units_per_meter;
  const double corner2 =
      (0.25 * view.width * view.width + 0.25 * view.height * view.height) / (f * f);
  const double reach = depth * std::sqrt(1.0 + corner2);
  std::vector<const Eigen::AlignedBox3d*> near;
  for (std::size_t i = 0; i < snapshot.component_count(); ++i) {
    const Eigen::AlignedBox3d& box = snapshot.component(i).world_bounds;
    if (box.squaredExteriorDistance(view.location) < reach * reach &&
        MeetsNearPyramid(box, view, depth, 0, view.height))
      near.push_back(&box);
  }
  std::vector<FRowSpan> rows;
  for (int32_t first = 0; !near.empty() && first < view.height; first += kBlurStripRows) {
    const int32_t end = std::min(first + kBlurStripRows, view.height);
    const bool meets = std::any_of(near.begin(), near.end(), [&](const Eigen::AlignedBox3d* box) {
      return MeetsNearPyramid(*box, view, depth, first, end);
    });
    if (!meets)
      continue;
    if (!rows.empty() && rows.back().end == first)
      rows.back().end = end;
    else
      rows.push_back({first, end});
  }
  return rows;
}

}  // namespace

bool FPostProcessEffects::Any() const {
  return depth_of_field.has_value() || exposure_scale != 1.0F ||
         target_gamma != kReferenceTargetGamma || !blendables.empty();
}

FPostProcessEffects ResolvePostProcessEffects(const USceneCaptureComponent2D& capture,
                                              const UTextureRenderTarget2D& target, UWorld& world) {
  FPostProcessEffects effects;
  const FPostProcessSettings& p = capture.PostProcessSettings;
  if (capture.CaptureKind == ESceneCaptureKind::Scene) {
    // Beyond 64 stops every pixel is black or white anyway; the scale stays finite.
    if (p.bOverride_AutoExposureBias && !std::isnan(p.AutoExposureBias))
      effects.exposure_scale = std::exp2(std::clamp(p.AutoExposureBias, -64.0F, 64.0F));
    if (std::isfinite(target.TargetGamma) && target.TargetGamma > 0.0F)
      effects.target_gamma = target.TargetGamma;
    if (capture.ProjectionType == ECameraProjectionMode::Perspective) {
      const AWorldSettings* settings = world.GetWorldSettings();
      effects.depth_of_field =
          DepthOfFieldOf(p, settings != nullptr ? settings->WorldToMeters : 100.0F);
    }
  }
  for (const FWeightedBlendable& blendable : p.WeightedBlendables.Array) {
    const auto* material = Cast<UMaterialInterface>(blendable.Object);
    const UMaterial* base = material != nullptr ? material->GetBaseMaterial() : nullptr;
    if (!(blendable.Weight > 0.0F) || base == nullptr)
      continue;
    if (base->PostProcessEffect == EPostProcessEffect::SensorNoise) {
      const FSensorNoise noise =
          FSensorNoise::FromParameters([material](const std::string& name, float& out) {
            return material->GetScalarParameterValue(name, out);
          });
      if (noise.Any())
        effects.blendables.emplace_back(noise);
    } else if (base->PostProcessEffect == EPostProcessEffect::LensDistortion) {
      if (const std::optional<FLensDistortion> distortion = LensDistortionOf(*base, world))
        effects.blendables.emplace_back(*distortion);
    }
  }
  const bool noisy =
      std::any_of(effects.blendables.begin(), effects.blendables.end(), [](const auto& blendable) {
        return std::holds_alternative<FSensorNoise>(blendable);
      });
  if (noisy) {
    effects.noise_seed = SeedOf(capture.GetPathName());
    effects.time_seconds = world.GetTimeSeconds();
  }
  return effects;
}

void ApplyPostProcessEffects(const FPostProcessEffects& effects, const FRenderView& view,
                             ESceneCaptureKind kind, FRHITexture2D& image,
                             const FRHITexture2D* planar_depth, WorkerPool* pool,
                             const std::vector<FRowSpan>* blur_rows) {
  if (effects.depth_of_field && planar_depth != nullptr && !view.orthographic)
    ApplyDepthOfField(*effects.depth_of_field, view.FocalLength(), image, *planar_depth, pool,
                      blur_rows);
  ApplyExposureAndGamma(effects.exposure_scale, effects.target_gamma, kReferenceTargetGamma, image,
                        pool);
  // An orthographic view has no lens: its distortion is normalised as a 90° view would be.
  const double focal_length_px =
      view.orthographic ? 0.5 * std::max(view.width, view.height) : view.FocalLength();
  for (const auto& blendable : effects.blendables) {
    if (const auto* distortion = std::get_if<FLensDistortion>(&blendable)) {
      ApplyLensDistortion(*distortion, focal_length_px, kind, image, pool);
    } else if (const auto* noise = std::get_if<FSensorNoise>(&blendable)) {
      ApplySensorNoise(*noise, effects.noise_seed, effects.time_seconds, kind, image, pool);
    }
  }
}

// ---- One render pass ------------------------------------------------------------------------

FPostProcessPass::FPostProcessPass(const FRenderView& view) : view_(view) {}

FPostProcessPass::~FPostProcessPass() = default;

void FPostProcessPass::Add(ESceneCaptureKind kind, FRHITexture2D* texture,
                           const FPostProcessEffects& effects) {
  if (texture != nullptr && effects.Any())
    entries_.push_back({kind, texture, effects});
}

void FPostProcessPass::AddDepthOutput(std::vector<FRenderOutput>& outputs,
                                      const collision::SceneSnapshot& snapshot) {
  for (Entry& entry : entries_) {
    if (!entry.effects.depth_of_field)
      continue;
    entry.blur_rows = RowsThatMayBlur(*entry.effects.depth_of_field, view_, snapshot);
    if (entry.blur_rows.empty())
      entry.effects.depth_of_field.reset();
  }
  const bool needed = std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
    return entry.effects.NeedsDepth();
  });
  if (!needed || view_.width <= 0 || view_.height <= 0)
    return;
  // A planar depth the pass draws anyway, and that no effect changes, serves as it is.
  for (const FRenderOutput& output : outputs) {
    const bool has_effects =
        std::any_of(entries_.begin(), entries_.end(), [&output](const Entry& entry) {
          return entry.texture == output.texture;
        });
    if (output.kind == ESceneCaptureKind::DepthPlanar && output.texture != nullptr &&
        output.texture->GetSizeXY() == FIntPoint{view_.width, view_.height} && !has_effects) {
      depth_source_ = output.texture;
      return;
    }
  }
  depth_ = std::make_unique<FRHITexture2D>();
  depth_->Resize(view_.width, view_.height, FLinearColor(0, 0, 0, 1));
  if (!depth_->AllocationError().empty())
    return;
  // The pass writes every pixel of it.
  depth_->PixelsToOverwrite();
  depth_source_ = depth_.get();
  outputs.push_back({ESceneCaptureKind::DepthPlanar, depth_.get(), nullptr});
}

bool FPostProcessPass::ChangesPixels() const {
  return std::any_of(entries_.begin(), entries_.end(), [this](const Entry& entry) {
    return entry.effects.Any() &&
           entry.texture->GetSizeXY() == FIntPoint{view_.width, view_.height};
  });
}

void FPostProcessPass::Apply(WorkerPool* pool) {
  for (const Entry& entry : entries_) {
    // The pass drew only outputs of its own size.
    if (!(entry.texture->GetSizeXY() == FIntPoint{view_.width, view_.height}))
      continue;
    ApplyPostProcessEffects(entry.effects, view_, entry.kind, *entry.texture, depth_source_, pool,
                            entry.blur_rows.empty() ? nullptr : &entry.blur_rows);
  }
}

}  // namespace engine
