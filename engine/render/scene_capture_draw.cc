/*
 * Turns a world's scene captures into one render command: the game thread collects the captures
 * that draw, groups those with equal views into passes and copies out the lights, weather and
 * collision snapshot, and the render thread then traces and post-processes each pass.
 * TakeCaptureScene and CaptureViewOf give the same kind of data to callers that draw on their own.
 * The worker pool that the drawing uses lives here too, with the tickets that let a thread wait
 * for off-frame draws to end.
 */
#include "engine/render/scene_capture_draw.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/assets/data_assets.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/core/worker_pool.h"
#include "engine/framework/actor.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/material_parameter_collection_instance.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/render/post_process_effects.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/render_thread.h"

namespace engine {
namespace {

// What the render thread needs of one capture; no engine object crosses over.
struct CaptureOutput {
  ESceneCaptureKind kind;
  std::shared_ptr<FTextureRenderTargetResource> resource;
  std::shared_ptr<FCaptureHistory> history;
  FPostProcessEffects effects;
};

// One trace of the scene from one view, filling the images of every capture that shares the view.
struct Pass {
  FRenderView view;
  std::vector<CaptureOutput> outputs;
};

bool IsKnownKind(ESceneCaptureKind kind) {
  return static_cast<int>(kind) < kSceneCaptureKindCount;
}

FRenderView ViewOf(const USceneCaptureComponent2D& capture, const UTextureRenderTarget2D& target,
                   float units_per_meter) {
  const FTransform& pose = capture.GetComponentTransform();
  FRenderView view;
  view.location = collision::ToEigen(pose.Translation);
  view.rotation = collision::ToEigen(pose.Rotation).normalized();
  view.width = target.SizeX;
  view.height = target.SizeY;
  view.orthographic = capture.ProjectionType == ECameraProjectionMode::Orthographic;
  view.fov_degrees = capture.FOVAngle;
  view.ortho_width = capture.OrthoWidth;
  view.units_per_meter = units_per_meter;
  return view;
}

Eigen::Vector3f ToVector3f(const FVector& v) {
  return Eigen::Vector3f(v.X, v.Y, v.Z);
}

// The light's colour scaled by its intensity, counted in `unit`: a white sun at
// kDefaultSunIntensity gives (1, 1, 1), while the other lights pass 1 and keep their own scale.
Eigen::Vector3f IntensityOf(const ULightComponent& light, float unit) {
  const FLinearColor& c = light.LightColor;
  return Eigen::Vector3f(c.R, c.G, c.B) * (light.Intensity / unit);
}

// The weather a world's instance of the scene-weather collection holds, while enabled.
FSceneWeather WeatherOf(const UWorld& world) {
  FSceneWeather weather;
  for (const auto& [collection, values] : world.GetParameterCollectionInstances()) {
    if (collection == nullptr || !collection->bSceneWeather)
      continue;
    float enabled = 0.0F;
    // The switch is a scalar and counts as on only at exactly 1; a missing or different value
    // moves on to the next collection.
    if (!values->GetScalarParameterValue("WeatherEnabled", enabled) || enabled != 1.0F)
      continue;
    const std::pair<const char*, float*> amounts[] = {{"Rain", &weather.rain},
                                                      {"RoadWetness", &weather.road_wetness},
                                                      {"Snow", &weather.snow},
                                                      {"RoadSnow", &weather.road_snow},
                                                      {"MapleLeaf", &weather.maple_leaf},
                                                      {"RoadLeaf", &weather.road_leaf},
                                                      {"Dust", &weather.dust},
                                                      {"Fog", &weather.fog}};
    for (const auto& [name, amount] : amounts) values->GetScalarParameterValue(name, *amount);
    weather.time_seconds = world.GetTimeSeconds();
    // The first enabled collection decides the weather; later ones are not looked at.
    break;
  }
  return weather;
}

FSceneLighting LightingOf(const UWorld& world) {
  FSceneLighting lighting;
  const auto suns = world.GetActorsOfClass<ADirectionalLight>();
  // Only the first directional light found acts as the sun. Without one the lighting keeps its
  // default sun.
  if (!suns.empty()) {
    // The light travels along the actor's forward vector; the sun lies the other way.
    const FVector toward = suns.front()->GetActorForwardVector() * -1.0F;
    lighting.sun_direction = ToVector3f(toward).normalized();
    if (const ULightComponent* light = suns.front()->GetLightComponent())
      lighting.sun_intensity = IntensityOf(*light, kDefaultSunIntensity);
  }
  for (const ALight* actor : world.GetActorsOfClass<ALight>()) {
    // A light whose component is not a point light, or a kind of it such as a spot light, gives
    // null here and is passed over.
    const auto* light = Cast<UPointLightComponent>(actor->GetLightComponent());
    if (light == nullptr || actor->IsHidden())
      continue;
    FSceneLight scene_light;
    scene_light.position = ToVector3f(actor->GetActorLocation());
    scene_light.intensity = IntensityOf(*light, 1.0F);
    scene_light.attenuation_radius = light->AttenuationRadius;
    if (const auto* spot = Cast<USpotLightComponent>(light)) {
      constexpr float kRadiansPerDegree = 3.14159265F / 180.0F;
      // The outer angle stays below 90 degrees so its cosine stays above zero, and the inner never
      // exceeds the outer, so cos_inner is at least cos_outer. Angles of 120 outer and 100 inner
      // both become 89.
      const float outer = std::clamp(spot->OuterConeAngle, 0.0F, 89.0F);
      const float inner = std::clamp(spot->InnerConeAngle, 0.0F, outer);
      scene_light.direction = ToVector3f(actor->GetActorForwardVector()).normalized();
      scene_light.cos_outer = std::cos(outer * kRadiansPerDegree);
      scene_light.cos_inner = std::cos(inner * kRadiansPerDegree);
    }
    lighting.lights.push_back(scene_light);
  }
  lighting.weather = WeatherOf(world);
  return lighting;
}

}  // namespace

FCaptureScene TakeCaptureScene(UWorld& world) {
  FCaptureScene scene;
  const AWorldSettings* settings = world.GetWorldSettings();
  scene.units_per_meter = settings != nullptr ? settings->WorldToMeters : 100.0F;
  FWorldCollisionScene& collision = world.GetCollisionScene();
  // Committed first, so that the snapshot holds the changes made to the scene up to now.
  collision.Commit();
  scene.snapshot = collision.GetScene().Snapshot();
  scene.lighting = LightingOf(world);
  return scene;
}

bool CaptureViewOf(const USceneCaptureComponent2D& capture, float units_per_meter,
                   FRenderView* view) {
  const UTextureRenderTarget2D* target = capture.TextureTarget;
  if (target == nullptr || target->GetRenderTargetResource() == nullptr ||
      !IsKnownKind(capture.CaptureKind)) {
    return false;
  }
  *view = ViewOf(capture, *target, units_per_meter);
  return true;
}

// Built at the first call, and the language makes that first call single even when several threads
// arrive together.
WorkerPool& RenderWorkerPool() {
  static WorkerPool pool;
  return pool;
}

FOffFrameDraws& FOffFrameDraws::Get() {
  static FOffFrameDraws draws;
  return draws;
}

FOffFrameDraws::Scope::Scope() {
  FOffFrameDraws& draws = Get();
  std::lock_guard<std::mutex> lock(draws.mutex_);
  // Tickets only grow, so the smallest in running_ belongs to the oldest draw still under way.
  ticket_ = draws.next_ticket_++;
  draws.running_.insert(ticket_);
}

FOffFrameDraws::Scope::~Scope() {
  FOffFrameDraws& draws = Get();
  {
    std::lock_guard<std::mutex> lock(draws.mutex_);
    draws.running_.erase(ticket_);
  }
  // Notified after the lock is released, so a woken waiter does not run straight into the held
  // mutex.
  draws.ended_.notify_all();
}

void FOffFrameDraws::WaitForDrawsUnderWay() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Draws begun from here on get this ticket or a higher one. With 3 and 5 running and 6 next, the
  // wait ends once the smallest running ticket is 6 or more, or none is left, so a draw that takes
  // 6 meanwhile does not prolong it.
  const uint64_t limit = next_ticket_;
  ++waiting_;
  // The wait gives up the mutex while it sleeps, which lets draws begin and end and lets
  // NumWaiting read the count.
  ended_.wait(lock, [&] {
    return running_.empty() || *running_.begin() >= limit;
  });
  --waiting_;
}

size_t FOffFrameDraws::NumWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void DrawWorldSceneCaptures(UWorld& world) {
  const AWorldSettings* settings = world.GetWorldSettings();
  const float units_per_meter = settings != nullptr ? settings->WorldToMeters : 100.0F;
  std::vector<Pass> passes;
  // A capture that leaves the list gives its place to the last one, looked at next.
  const std::vector<UWorld::SceneCaptureEntry>& captures = world.GetAwakeSceneCaptures();
  // The list is the world's live one and TakeCaptureRequest may shorten it, so its size is read
  // again each time and i moves on only when the same capture still holds the place.
  for (std::size_t i = 0; i < captures.size();) {
    USceneCaptureComponent2D* capture = captures[i].capture;
    const bool draws = capture->TakeCaptureRequest();
    if (i < captures.size() && captures[i].capture == capture)
      ++i;
    if (!draws)
      continue;
    FRenderView view;
    // The request is already used up at this point, so a capture without a usable target does not
    // try again next frame on its account.
    if (!CaptureViewOf(*capture, units_per_meter, &view))
      continue;
    const UTextureRenderTarget2D* target = capture->TextureTarget;
    // Only exactly equal views share a pass; the slightest difference in pose starts another.
    auto same = std::find_if(passes.begin(), passes.end(), [&view](const Pass& pass) {
      return pass.view == view;
    });
    if (same == passes.end()) {
      passes.push_back({view, {}});
      // push_back may have moved the passes, so the iterator is taken afresh.
      same = passes.end() - 1;
    }
    // Only the optical flow kinds get the history of the previous frame; the others carry null.
    const bool flow = capture->CaptureKind == ESceneCaptureKind::OpticalFlow ||
                      capture->CaptureKind == ESceneCaptureKind::OpticalFlowVis;
    // The shared resource and history travel with the pass, so they outlive the component if it
    // goes away before the command runs. The effects are resolved now, while engine objects may be
    // read.
    same->outputs.push_back({capture->CaptureKind, target->GetSharedResource(),
                             flow ? capture->History() : nullptr,
                             ResolvePostProcessEffects(*capture, *target, world)});
  }
  // With nothing to draw, the collision scene is neither committed nor snapshotted.
  if (passes.empty())
    return;
  FWorldCollisionScene& scene = world.GetCollisionScene();
  scene.Commit();
  // The snapshot and lighting are worked out as the command is built, on the game thread; the body
  // reads only what it captured.
  EnqueueRenderCommand(
      "SceneCaptures", [passes = std::move(passes), snapshot = scene.GetScene().Snapshot(),
                        lighting = LightingOf(world)] {
        for (const Pass& pass : passes) {
          std::vector<FRenderOutput> outputs;
          // Post-processing learns of the pass's outputs before the trace and is applied after it,
          // once there are pixels to work on.
          FPostProcessPass post_process(pass.view);
          for (const CaptureOutput& output : pass.outputs) {
            outputs.push_back(
                {output.kind, output.resource->GetRenderTargetTexture(), output.history.get()});
            post_process.Add(output.kind, outputs.back().texture, output.effects);
          }
          post_process.AddDepthOutput(outputs, *snapshot);
          RenderView(snapshot, pass.view, lighting, outputs, &RenderWorkerPool());
          post_process.Apply(&RenderWorkerPool());
        }
      });
}

}  // namespace engine
