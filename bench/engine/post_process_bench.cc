// What each post-process effect costs on a 256 × 144 Scene frame of the Qalt world, beside the
// ray cast of that frame: sensor noise (the material's defaults), lens distortion, exposure and
// gamma, and depth of field for a lens focused far away (the cine camera's default: a scan of
// the depths, no blur), near (a pixel or two of blur) and very near (the largest circles);
// then a whole pass with a default camera's effects against one with none. At 1920 x 1080, the
// level view from the player start (what image calls of the default camera draw, the ground a
// metre below): its draw, and the default camera's lens on it, which blurs the ground's lowest
// rows ("changed_pixels": 69.7 k), beside the draw.
//
// A pixel's circle (its radius and its reach along each of its rows) is now worked out once for
// a run of pixels of one depth rather than for every pixel, each pixel of its square no longer
// tested against the radius: the same pixels. Three runs of each build in turns at a load of
// 18-23 (time; the draw of the 1080p frame in brackets):
//   case                          before                      after
//   lens at 1080p                 3.24, 4.27, 2.09 ms         2.75, 2.46, 1.45 ms
//                                 (53.2, 55.3, 29.1 ms)       (60.7, 56.8, 31.5 ms)
//   lens at 20 cm, f/0.1          22.4, 20.3, 12.5 ms         8.1, 9.1, 5.8 ms
//   lens at 30 cm, f/1.2          2.30, 1.27, 1.20 ms         1.26, 1.86, 0.79 ms
// the 1080p lens 0.043-0.046 of the draw against 0.061-0.077. What stays of it is the powf of
// each blurred pixel's three channels, which the half they are stored as needs exactly.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/qalt_render_world.h"
#include "engine/render/post_process_depth_of_field.h"
#include "engine/render/post_process_effects.h"
#include "engine/render/post_process_exposure.h"
#include "engine/render/post_process_lens_distortion.h"
#include "engine/render/post_process_noise.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_renderer.h"
#include "engine/runtime/engine.h"

namespace engine {
namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 144;

// One rendered Scene frame and its planar depth of a view.
struct Frame {
  explicit Frame(const FRenderView& frame_view)
      : snapshot(RenderWorld().snapshot), view(frame_view) {
    scene.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
    depth.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
    RenderView(snapshot, view, FSceneLighting(),
               {{ESceneCaptureKind::Scene, &scene, nullptr},
                {ESceneCaptureKind::DepthPlanar, &depth, nullptr}},
               &RenderWorkerPool());
  }
  std::shared_ptr<const collision::SceneSnapshot> snapshot;
  FRenderView view;
  FRHITexture2D scene, depth;
};

// From the player start towards the red cube.
Frame& TheFrame() {
  static Frame frame(ViewOf(kWidth, kHeight));
  return frame;
}

// A 1920 x 1080 Scene frame of the level view from the player start, what image calls of the
// default camera draw: half sky, the ground below, whose lowest rows come nearer than the sharp
// band of a lens focused 1 km away at f/2.8.
Frame& TheLargeFrame() {
  static Frame frame([] {
    FRenderView view = ViewOf(1920, 1080);
    // The player start, where a computer-vision camera begins.
    view.location = Eigen::Vector3d(0, 0, 100);
    view.rotation = Eigen::Quaterniond::Identity();
    return view;
  }());
  return frame;
}

void Rate(benchmark::State& state) {
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

FSensorNoise DefaultNoise() {
  FSensorNoise n;
  n.RandContrib = 0.2F;
  n.RandSpeed = 100000;
  n.RandSize = 500;
  n.RandDensity = 2;
  n.HorzWaveContrib = 0.03F;
  n.HorzWaveStrength = 0.08F;
  n.HorzWaveVertSize = 1;
  n.HorzWaveScreenSize = 1;
  n.HorzNoiseLinesContrib = 1;
  n.HorzNoiseLinesDensityY = 0.01F;
  n.HorzNoiseLinesDensityXY = 0.5F;
  n.HorzDistortionContrib = 1;
  n.HorzDistortionStrength = 0.002F;
  return n;
}

FDepthOfField Lens(float focus_m, float f_number) {
  FDepthOfField d;
  d.focus_distance_m = focus_m;
  d.f_number = f_number;
  d.sensor_width_mm = 23.8F;
  return d;
}

// Each effect works on its own copy of the frame, restored outside the timing.
template <class Effect>
void Apply(benchmark::State& state, Effect effect) {
  Frame& frame = TheFrame();
  FRHITexture2D image;
  double time = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    image = frame.scene;
    time += 0.01;
    state.ResumeTiming();
    effect(image, frame, time);
    benchmark::ClobberMemory();
  }
  Rate(state);
}

void BM_RayCastScene(benchmark::State& state) {
  Frame& frame = TheFrame();
  FRHITexture2D image = frame.scene;
  for (auto _ : state) {
    RenderView(frame.snapshot, frame.view, FSceneLighting(),
               {{ESceneCaptureKind::Scene, &image, nullptr}}, &RenderWorkerPool());
    benchmark::ClobberMemory();
  }
  Rate(state);
}

void BM_SensorNoise(benchmark::State& state) {
  Apply(state, [](FRHITexture2D& image, Frame&, double time) {
    ApplySensorNoise(DefaultNoise(), 1, time, ESceneCaptureKind::Scene, image, &RenderWorkerPool());
  });
}

void BM_LensDistortion(benchmark::State& state) {
  FLensDistortion lens;
  lens.K1 = 0.2F;
  lens.P1 = 0.01F;
  Apply(state, [&lens](FRHITexture2D& image, Frame& frame, double) {
    ApplyLensDistortion(lens, frame.view.FocalLength(), ESceneCaptureKind::Scene, image,
                        &RenderWorkerPool());
  });
}

void BM_ExposureAndGamma(benchmark::State& state) {
  Apply(state, [](FRHITexture2D& image, Frame&, double) {
    ApplyExposureAndGamma(2.0F, 2.2F, kReferenceTargetGamma, image, &RenderWorkerPool());
  });
}

// Focus distance (m) and f-number as the arguments' tenths.
void BM_DepthOfField(benchmark::State& state) {
  const FDepthOfField lens =
      Lens(static_cast<float>(state.range(0)) / 10, static_cast<float>(state.range(1)) / 10);
  Apply(state, [&lens](FRHITexture2D& image, Frame& frame, double) {
    ApplyDepthOfField(lens, frame.view.FocalLength(), image, frame.depth, &RenderWorkerPool());
  });
}

// A whole pass as the frame's draw makes it: the ray cast, then the effects of the capture.
void Pass(benchmark::State& state, const FPostProcessEffects& effects) {
  Frame& frame = TheFrame();
  FRHITexture2D image = frame.scene;
  for (auto _ : state) {
    std::vector<FRenderOutput> outputs = {{ESceneCaptureKind::Scene, &image, nullptr}};
    FPostProcessPass post_process(frame.view);
    post_process.Add(ESceneCaptureKind::Scene, &image, effects);
    post_process.AddDepthOutput(outputs, *frame.snapshot);
    RenderView(frame.snapshot, frame.view, FSceneLighting(), outputs, &RenderWorkerPool());
    post_process.Apply(&RenderWorkerPool());
    benchmark::ClobberMemory();
  }
  Rate(state);
}

void BM_PassWithoutEffects(benchmark::State& state) {
  Pass(state, FPostProcessEffects());
}

// A default camera's Scene: gamma 1.4 and a lens focused 1 km away at f/2.8, which blurs
// nothing farther than about 27 cm, so with nothing that near no depth is drawn.
void BM_PassOfADefaultCamera(benchmark::State& state) {
  FPostProcessEffects effects;
  effects.depth_of_field = Lens(1000.0F, 2.8F);
  Pass(state, effects);
}

// The 1080p frame's draw of its Scene and depth, beside which its blur is timed.
void BM_RayCastScene1080p(benchmark::State& state) {
  Frame& frame = TheLargeFrame();
  FRHITexture2D scene = frame.scene, depth = frame.depth;
  for (auto _ : state) {
    RenderView(frame.snapshot, frame.view, FSceneLighting(),
               {{ESceneCaptureKind::Scene, &scene, nullptr},
                {ESceneCaptureKind::DepthPlanar, &depth, nullptr}},
               &RenderWorkerPool());
    benchmark::ClobberMemory();
  }
  Rate(state);
}

// The default camera's lens on the 1080p frame, as a call's pass applies it after the draw: only
// the rows whose view meets a surface nearer than its sharp band are looked at.
void BM_DepthOfFieldOfADefaultCamera1080p(benchmark::State& state) {
  Frame& frame = TheLargeFrame();
  FPostProcessEffects effects;
  effects.depth_of_field = Lens(1000.0F, 2.8F);
  FRHITexture2D image;
  for (auto _ : state) {
    state.PauseTiming();
    image = frame.scene;
    FPostProcessPass post_process(frame.view);
    post_process.Add(ESceneCaptureKind::Scene, &image, effects);
    std::vector<FRenderOutput> outputs = {{ESceneCaptureKind::DepthPlanar, &frame.depth, nullptr}};
    post_process.AddDepthOutput(outputs, *frame.snapshot);
    state.ResumeTiming();
    post_process.Apply(&RenderWorkerPool());
    benchmark::ClobberMemory();
  }
  Rate(state);
  // The pixels the blur changed, a frame.
  size_t changed = 0;
  for (size_t i = 0; i < static_cast<size_t>(frame.view.width) * frame.view.height; ++i)
    changed += image.Pixels()[i].R.Encoded != frame.scene.Pixels()[i].R.Encoded ? 1 : 0;
  state.counters["changed_pixels"] = static_cast<double>(changed);
}

BENCHMARK(BM_RayCastScene)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SensorNoise)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensDistortion)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExposureAndGamma)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepthOfField)
    ->Args({10000, 28})  // 1 km, f/2.8: nothing in view is blurred
    ->Args({3, 12})      // 30 cm, f/1.2: up to two pixels beyond 55 cm
    ->Args({2, 1})       // 20 cm, f/0.1: the largest circles
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassWithoutEffects)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassOfADefaultCamera)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RayCastScene1080p)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DepthOfFieldOfADefaultCamera1080p)
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine
