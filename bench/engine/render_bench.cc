// Frames per second of the ray renderer in the Qalt world, each beside the raw Embree rate of
// the same rays in the same run: 256 × 144 passes (Scene, DepthPlanar and Segmentation; the
// Scene and DepthPlanar pair image requests ask most; each kind alone), on every core and on
// this thread alone, and a 1280 × 720 Scene pass on every core.
//
// What one 256 × 144 frame (36,864 rays) costs on 15 cores, with the machine at a load of
// about 30 (other builds and tests) and at a load of 2-5:
//   kind (one image alone)   one core   every core, load 30   every core, load 2-5
//   Scene                    1.6-2.1 ms 1.0-2.0 ms            0.36 ms
//   DepthPlanar              1.7-2.2 ms 1.0-1.7 ms            0.37 ms
//   DepthPerspective         1.9-2.3 ms 1.3 ms                0.38 ms
//   DepthVis                 1.7-2.3 ms 1.2 ms                0.36 ms
//   DisparityNormalized      1.7-2.5 ms 1.0 ms                0.38 ms
//   Segmentation             1.6-2.3 ms 1.0-1.3 ms            0.34 ms
//   Normals                  1.6-2.3 ms 0.9-1.1 ms            0.34 ms
//   Infrared                 1.5-1.9 ms 1.1 ms                0.33 ms
//   OpticalFlow              2.9-3.7 ms 2.0-2.3 ms            0.44 ms
//   OpticalFlowVis           4.0-5.1 ms 2.2-2.3 ms            0.50 ms
//   Scene + DepthPlanar      2.1-2.5 ms 1.3 ms                0.38 ms  (Embree's rays alone:
//                                                                       0.9-1.3 ms; 0.25 ms)
// The rays are the frame: a second kind in the same pass adds a fifth, and every kind but flow
// costs about the same. A profile of the one-core pass puts a half of it in the pixel loop (ray
// set-up, depths, shading and half conversion), a quarter in the batched trace's ray set-up and
// hit decoding (the world normal above all) and the rest in the traversal and the primitives'
// intersection. Spread over 15 cores that work would take 0.15 ms; the pass keeps to the rate
// of Embree's own batch of the same rays, which on a loaded machine waits on its workers'
// wake-ups, and the 1280 × 720 pass stays near Embree's rays alone (18 ms each at load 30; 4.2
// against 3.2 ms at load 2-5).
//
// Those figures are of the flat Scene, in the world of boxes the default level was then. The
// Scene kind now has textures, the sun's shadows, the sky, lamps and anti-aliased edges, and the
// default world has houses, trees and a road; the "BesideToday" cases draw it beside the flat
// pass it replaced (flat_scene_reference.h) in the same iterations, over the same world or
// ("TodaysWorld") over the world of boxes (box_world.json). Per frame, on 15 cores:
//   case                      load     Scene       flat pass   ratio
//   256 × 144, every core     6        0.64 ms     0.19 ms     3.4
//   256 × 144, every core     8-12     1.06-2.47   0.32-0.76   3.1-3.4
//   ... flat over the boxes   8-12     1.14-2.32   0.31-0.67   3.3-3.7
//   256 × 144, one core       6-14     5.1-6.0     1.6-1.9     3.15-3.3
//   ... flat over the boxes   8-12     5.3-6.1     1.41-1.65   3.7-3.9
//   1280 × 720, every core    6        9.6 (104 frames/s)  3.0  3.2
//   1280 × 720, every core    8-12     18.8-39 (26-53/s)   5.9-12.3  3.1-3.2
//   1280 × 720, every core    77-140   32 (31 frames/s)    9.8  3.3
// The flat pass is a ray per pixel and a colour per run of one face; the Scene adds a shadow
// ray per sunlit point, a texture sample and the light of sun, sky and ground per pixel, and
// more samples (rays, shadow rays, shading) at the 6 % of pixels on an edge. The flat pass is as
// fast as the flat renderer was: that renderer's own benchmark, run in the same minutes at a
// load of 8-12, drew its world of boxes in 0.36-0.46 ms, 1.68-1.72 ms on one core.
// With two samples an edge (three before), the brightness carried with the sRGB encoding and
// the surface lookups' per-component work done once, binary against binary in the same minutes
// (load 10-12; the every-core figures also at 50-90):
//   case                      before: Scene  ratio      after: Scene  ratio
//   256 × 144, every core     0.86-0.95 ms   3.33-3.37  0.72-0.98 ms  2.86-2.91
//   ... at load 50-90         0.92-1.14      3.3-3.5    0.64-1.13     2.95-3.14
//   ... flat over the boxes   0.88-0.89      3.76-3.83  0.74-1.15     3.45-3.57
//   256 × 144, one core       5.4-5.8        3.14-3.19  4.6-6.2       2.79-2.83
//   ... flat over the boxes   5.4-5.9        3.69-3.81  4.6-5.2       3.31
//   1280 × 720, every core    14.1-15.6      3.22-3.23  11.1-15.1     2.72-2.79
// Of the one-core frame that is left (flat pass 1.0): the camera rays and the pass's own work
// 1.2, the surface lookups 0.6 (their textures half of it), the edges' samples 0.5, the shading
// and sky 0.3 and the shadow rays 0.25.
// With what pixel centres meet drawn into tiles for images of 512 × 512 pixels or more and large
// images streamed past the cache, binary against binary in turns (load 10-16; the 1080p cases
// are new, their "before" the fresh-image benchmark's render of the pair below):
//   case                              before: ratio   after: ratio
//   256 × 144, every core             2.98-3.22       2.81-3.28 (traced, as before)
//   256 × 144, one core               2.77-2.80       2.79-2.80 (traced, as before)
//   1280 × 720, every core            2.61-2.78       2.34-2.43 (10.1-14.8 ms)
//   1920 × 1080, every core           -               2.25-2.35 (21.3-28.9 ms)
//   1920 × 1080 Scene + DepthPlanar   -               2.65-3.00 (24.2-36.3 ms a pair)
// The drawn visibility costs about what Embree's camera rays did (its set-up, 0.1-0.2 ms on one
// thread for this world, is why a small image is traced); the gain at 720p and 1080p is most of
// all the stores past the cache. What remains is the shading: textures, surfaces, the sky and
// lights and the pass's own work, spread thin. Leaving shadow rays out for runs of samples no
// shape's shadow could reach (half the rays here) saved nothing beside the test's own cost
// (1080p pair 2.57-2.84 with it, 2.63-2.67 without; 256 × 144 on one core 2.92-2.95 against
// 2.84-2.89): Embree's coherent any-hit rays are that cheap.
// A profile of the 1080p pair then put, of the pass's own time, a quarter in the first stage's
// own loop (a 64-bit division of each pixel's index by the width for its ray, the planar depth
// written through the general loop of every kind, the stores), a sixth in the surface lookups
// and their textures, a seventh in the sampler's own work, an eighth in the drawn visibility
// and the rest in the shading, the sky, the sRGB encoding and the shadow rays; no
// post effect runs for this camera (the depth of field and exposure already skip a frame they
// leave unchanged). With the planar depth written from the hit alone, the edge marks streamed
// past the cache and left unfilled, the three channels encoded side by side, rays made from
// their column's and row's offsets, and a one-thread image drawn a tile and a band at a time
// (each image the same as before, bit for bit), binary against binary in turns (load 9-17):
//   case                              before: ratio   after: ratio
//   256 × 144, every core             2.45-2.60       2.46-3.03 (traced, as before)
//   256 × 144, one core               2.59-2.70       2.44-2.47
//   1280 × 720, every core            1.94-2.03       1.77-1.96 (12.3-36.7 ms)
//   1920 × 1080, every core           1.86-1.99       1.75-1.79 (23.1-37.5 ms)
//   1920 × 1080 Scene + DepthPlanar   2.11-2.53       1.94-2.03 (28.7-85.9 ms a pair)
//   ... on one core                   2.18-2.37       1.68-1.78 (240-265 ms, before 299-744)
// The pair now costs what the Scene alone did. On one core a whole 1080p image in one batch
// kept a hundred megabytes of rays, hits and samples, out of every cache.

#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/flat_scene_reference.h"
#include "bench/engine/qalt_render_world.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/engine.h"

namespace engine {
namespace {

void RenderFrames(benchmark::State& state, int32_t width, int32_t height,
                  const std::vector<ESceneCaptureKind>& kinds,
                  WorkerPool* pool = &RenderWorkerPool()) {
  const FRenderView view = ViewOf(width, height);
  std::vector<FRHITexture2D> textures(kinds.size());
  std::vector<FCaptureHistory> histories(kinds.size());
  std::vector<FRenderOutput> outputs;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    textures[k].Resize(width, height, FLinearColor(0, 0, 0, 1));
    const bool flow =
        kinds[k] == ESceneCaptureKind::OpticalFlow || kinds[k] == ESceneCaptureKind::OpticalFlowVis;
    outputs.push_back({kinds[k], &textures[k], flow ? &histories[k] : nullptr});
  }
  for (auto _ : state) {
    RenderView(RenderWorld().snapshot, view, RenderWorld().lighting, outputs, pool);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same rays through the batched trace alone.
void TraceRays(benchmark::State& state, int32_t width, int32_t height) {
  const FRenderView view = ViewOf(width, height);
  std::vector<collision::TraceSegment> rays;
  for (int32_t v = 0; v < height; ++v)
    for (int32_t u = 0; u < width; ++u) rays.push_back(PixelRay(view, u, v));
  std::vector<collision::RayHit> hits(rays.size());
  collision::TraceParams params;
  params.target = collision::TraceTarget::kRendered;
  for (auto _ : state) {
    RenderWorld().snapshot->TraceSingleBatch(rays.data(), rays.size(), params, hits.data(),
                                             &RenderWorkerPool());
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A Scene frame (textures, shadows, sky, lamps, anti-aliased edges) of the default world beside
// the flat Scene pass the renderer drew before (flat_scene_reference.h), alternating in each
// iteration so that both meet the same load: "ms" and "today_ms" per frame, their ratio, and the
// Scene's frames/s. The reference draws `reference`: the same world, or the world of boxes the
// default level was.
// With `depth`, the pass draws a DepthPlanar image beside the Scene (the pair image requests ask
// most) and the reference is the flat pass alone.
void SceneBesideToday(benchmark::State& state, int32_t width, int32_t height,
                      const RenderScene& reference, WorkerPool* pool = &RenderWorkerPool(),
                      bool depth = false) {
  const FRenderView view = ViewOf(width, height);
  FRHITexture2D scene, depth_planar, today;
  scene.Resize(width, height, FLinearColor(0, 0, 0, 1));
  depth_planar.Resize(width, height, FLinearColor(0, 0, 0, 1));
  today.Resize(width, height, FLinearColor(0, 0, 0, 1));
  std::vector<FRenderOutput> outputs = {{ESceneCaptureKind::Scene, &scene, nullptr}};
  if (depth)
    outputs.push_back({ESceneCaptureKind::DepthPlanar, &depth_planar, nullptr});
  const QaltRenderWorld& world = RenderWorld();
  using Clock = std::chrono::steady_clock;
  double scene_s = 0, today_s = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    RenderView(world.snapshot, view, world.lighting, outputs, pool);
    const Clock::time_point drawn = Clock::now();
    RenderFlatSceneReference(reference.snapshot, view, reference.lighting.sun_direction, &today,
                             pool);
    const Clock::time_point end = Clock::now();
    scene_s += std::chrono::duration<double>(drawn - start).count();
    today_s += std::chrono::duration<double>(end - drawn).count();
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["ms"] = 1e3 * scene_s / frames;
  state.counters["today_ms"] = 1e3 * today_s / frames;
  state.counters["ratio_to_today"] = scene_s / today_s;
  state.counters["scene_frames/s"] = frames / scene_s;
}

void BM_Scene256x144BesideToday(benchmark::State& state) {
  SceneBesideToday(state, 256, 144, RenderWorld());
}
// Today's per-frame cost as it was: the flat pass over the world of boxes.
void BM_Scene256x144BesideTodaysWorld(benchmark::State& state) {
  SceneBesideToday(state, 256, 144, TodaysRenderWorld());
}
void BM_Scene1280x720BesideToday(benchmark::State& state) {
  SceneBesideToday(state, 1280, 720, RenderWorld());
}
void BM_Scene1920x1080BesideToday(benchmark::State& state) {
  SceneBesideToday(state, 1920, 1080, RenderWorld());
}
// The pair a 1080p image request asks most: Scene and DepthPlanar in one pass.
void BM_ScenePair1920x1080BesideToday(benchmark::State& state) {
  SceneBesideToday(state, 1920, 1080, RenderWorld(), &RenderWorkerPool(), true);
}
// The work a frame costs, whatever the machine's load: on this thread alone.
void BM_Scene256x144BesideTodayOneCore(benchmark::State& state) {
  SceneBesideToday(state, 256, 144, RenderWorld(), nullptr);
}
// The pair's work, whatever the machine's load.
void BM_ScenePair1920x1080BesideTodayOneCore(benchmark::State& state) {
  SceneBesideToday(state, 1920, 1080, RenderWorld(), nullptr, true);
}
void BM_Scene256x144BesideTodaysWorldOneCore(benchmark::State& state) {
  SceneBesideToday(state, 256, 144, TodaysRenderWorld(), nullptr);
}

void BM_Render256x144SceneDepthSegmentation(benchmark::State& state) {
  RenderFrames(
      state, 256, 144,
      {ESceneCaptureKind::Scene, ESceneCaptureKind::DepthPlanar, ESceneCaptureKind::Segmentation});
}
// The pair image requests ask most, on every core and on this thread alone (the work a frame
// costs, whatever the machine's load).
void BM_Render256x144SceneDepthPlanar(benchmark::State& state) {
  RenderFrames(state, 256, 144, {ESceneCaptureKind::Scene, ESceneCaptureKind::DepthPlanar});
}
void BM_Render256x144SceneDepthPlanarOneCore(benchmark::State& state) {
  RenderFrames(state, 256, 144, {ESceneCaptureKind::Scene, ESceneCaptureKind::DepthPlanar},
               nullptr);
}
// One image of each kind alone, 256 × 144, by the kind's number.
void BM_Render256x144Kind(benchmark::State& state) {
  RenderFrames(state, 256, 144, {static_cast<ESceneCaptureKind>(state.range(0))});
}
void BM_Render256x144KindOneCore(benchmark::State& state) {
  RenderFrames(state, 256, 144, {static_cast<ESceneCaptureKind>(state.range(0))}, nullptr);
}
void BM_EmbreeRays256x144(benchmark::State& state) {
  TraceRays(state, 256, 144);
}
void BM_Render1280x720Scene(benchmark::State& state) {
  RenderFrames(state, 1280, 720, {ESceneCaptureKind::Scene});
}
void BM_EmbreeRays1280x720(benchmark::State& state) {
  TraceRays(state, 1280, 720);
}

BENCHMARK(BM_Scene256x144BesideToday)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scene256x144BesideTodaysWorld)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scene1280x720BesideToday)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scene1920x1080BesideToday)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScenePair1920x1080BesideToday)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scene256x144BesideTodayOneCore)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scene256x144BesideTodaysWorldOneCore)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScenePair1920x1080BesideTodayOneCore)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render256x144SceneDepthSegmentation)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render256x144SceneDepthPlanar)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render256x144SceneDepthPlanarOneCore)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render256x144Kind)
    ->ArgName("kind")
    ->DenseRange(0, kSceneCaptureKindCount - 1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render256x144KindOneCore)
    ->ArgName("kind")
    ->DenseRange(0, kSceneCaptureKindCount - 1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmbreeRays256x144)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render1280x720Scene)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeRays1280x720)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine
