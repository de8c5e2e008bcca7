#include "engine/render/scene_renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/collision/eigen_conversions.h"
#include "engine/core/loop_item_wait.h"
#include "engine/render/post_process_image_internal.h"
#include "engine/render/scene_raster_internal.h"
#include "engine/render/scene_shading_internal.h"
#include "engine/render/scratch_blocks.h"

namespace engine {
namespace {

using collision::ComponentId;
using collision::RayHit;
using collision::SceneSnapshot;
using collision::TraceSegment;
using render_internal::FShadingModel;

// Pixels handed to one pool task: a row of a small image, enough to amortise the task and the
// ray streams while keeping every core busy to the end of a 256 × 144 frame.
constexpr std::size_t kPixelGrain = 256;
// The first stage's pool tasks are square tiles of this many pixels a side (as many pixels as
// the grain), whose rays start close and point alike; the second stage's are bands of rows.
constexpr std::size_t kTileSize = 16;
constexpr std::size_t kBandRows = 4;
// From this many pixels (2 MB of halves an image, beyond a core's cache) an image is large: its
// pixels are streamed past the cache and what its pixel centres meet is drawn into the tiles.
constexpr std::size_t kLargeImagePixels = 512 * 512;

// The view's axes in the world: forward (x), right (y), up (z).
struct ViewAxes {
  explicit ViewAxes(const FRenderView& view) {
    const Eigen::Matrix3d m = view.rotation.normalized().toRotationMatrix();
    forward = m.col(0);
    right = m.col(1);
    up = m.col(2);
  }
  Eigen::Vector3d forward, right, up;
};

// Where a world point lands in a view, in pixels (x right, y down, pixel centres at +0.5); false
// behind the camera.
bool Project(const FRenderView& view, const ViewAxes& axes, const Eigen::Vector3d& point,
             Eigen::Vector2d* pixel) {
  const Eigen::Vector3d d = point - view.location;
  const double x = d.dot(axes.forward);
  double y = d.dot(axes.right);
  double z = d.dot(axes.up);
  if (!view.orthographic) {
    if (x <= 0.0)
      return false;
    y /= x;
    z /= x;
  }
  const double f = view.FocalLength();
  *pixel = Eigen::Vector2d(0.5 * view.width + f * y, 0.5 * view.height - f * z);
  return true;
}

// The ray from the near plane to the far distance through the image point whose offsets from
// the centre over the focal length are y (right) and z (up), written where it is kept: a ray
// built aside and copied in was read back before its stores had landed, a stall a pixel.
inline void SetRayThrough(const FRenderView& view, const ViewAxes& axes, double y, double z,
                          TraceSegment* segment) {
  if (view.orthographic) {
    const Eigen::Vector3d origin = view.location + y * axes.right + z * axes.up;
    segment->start = (origin + kNearClippingPlane * axes.forward).cast<float>();
    segment->end = (origin + kFarRenderDistance * axes.forward).cast<float>();
  } else {
    const Eigen::Vector3d direction = axes.forward + y * axes.right + z * axes.up;
    segment->start = (view.location + kNearClippingPlane * direction).cast<float>();
    segment->end = (view.location + kFarRenderDistance * direction).cast<float>();
  }
}

inline TraceSegment RayThrough(const FRenderView& view, const ViewAxes& axes, double y, double z) {
  TraceSegment segment;
  SetRayThrough(view, axes, y, z, &segment);
  return segment;
}

// The image point x's offset to the right of the centre, over the focal length, and image_y's
// offset up.
inline double RightOf(const FRenderView& view, double f, double x) {
  return (x - 0.5 * view.width) / f;
}
inline double UpOf(const FRenderView& view, double f, double image_y) {
  return (0.5 * view.height - image_y) / f;
}

// The ray through the image point (x, y) (pixel (u, v)'s centre is (u + 0.5, v + 0.5)).
TraceSegment MakeRayAt(const FRenderView& view, const ViewAxes& axes, double f, double x,
                       double image_y) {
  return RayThrough(view, axes, RightOf(view, f, x), UpOf(view, f, image_y));
}

// Pixel (u, v)'s ray through its centre.
TraceSegment MakeRay(const FRenderView& view, const ViewAxes& axes, double f, int32_t u,
                     int32_t v) {
  return MakeRayAt(view, axes, f, u + 0.5, v + 0.5);
}

// Hue from the direction, brightness from the length.
FFloat16Color FlowColor(float fx, float fy) {
  const float length = std::sqrt(fx * fx + fy * fy);
  const float value = std::min(length / kFlowVisFullScalePixels, 1.0F);
  if (value == 0.0F)
    return FFloat16Color(0, 0, 0, 1);
  float hue = std::atan2(fy, fx) / (2.0F * static_cast<float>(M_PI));
  if (hue < 0.0F)
    hue += 1.0F;
  const float h6 = hue * 6.0F;
  const int sector = static_cast<int>(h6) % 6;
  const float f = h6 - std::floor(h6);
  const float p = 0.0F, q = value * (1.0F - f), t = value * f;
  switch (sector) {
    case 0:
      return FFloat16Color(value, t, p, 1);
    case 1:
      return FFloat16Color(q, value, p, 1);
    case 2:
      return FFloat16Color(p, value, t, 1);
    case 3:
      return FFloat16Color(p, q, value, 1);
    case 4:
      return FFloat16Color(t, p, value, 1);
    default:
      return FFloat16Color(value, p, q, 1);
  }
}

// A pixel's four halves as one word, R in the lowest bits (the order they lie in memory).
constexpr uint64_t kOpaqueBits = uint64_t{0x3C00} << 48;
inline uint64_t GreyBits(float v) {
  const uint64_t half = FFloat16(v).Encoded;
  return half | half << 16 | half << 32 | kOpaqueBits;
}

// One conversion for the three channels: depth images are mostly grey.
FFloat16Color Grey(float v) {
  const FFloat16 half(v);
  constexpr FFloat16 kOne = [] {
    FFloat16 one;
    one.Encoded = 0x3C00;
    return one;
  }();
  return FFloat16Color(half, half, half, kOne);
}

// Stores a pixel without reading its cache line first: a large image's pixels are written once
// and long gone from the cache when they are read, so the read would only double the memory
// traffic. The stage ends with FinishStreamedPixels before others read them.
inline void StreamPixelBits(FFloat16Color* to, uint64_t bits) {
  static_assert(sizeof bits == sizeof(FFloat16Color), "a pixel is eight bytes");
#if defined(__SSE2__)
  _mm_stream_si64(reinterpret_cast<long long*>(to), static_cast<long long>(bits));
#else
  std::memcpy(static_cast<void*>(to), &bits, sizeof bits);
#endif
}

inline void StreamPixel(FFloat16Color* to, const FFloat16Color& value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StreamPixelBits(to, bits);
}

// Streams words[n] to to[indices[n]] for each n < count past the cache, 16 bytes at a store
// where the words' places lie side by side from a 16-byte boundary (a tile's rows): a store of
// each word alone kept the first stage's loop waiting on the stores.
template <class Word>
inline void StreamWords(Word* to, const std::size_t* indices, const Word* words,
                        std::size_t count) {
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8, "words of four or eight bytes");
  std::size_t n = 0;
#if defined(__SSE2__)
  constexpr std::size_t kPerStore = 16 / sizeof(Word);
  while (n < count) {
    const std::size_t i = indices[n];
    Word* const place = to + i;
    bool whole = n + kPerStore <= count && (reinterpret_cast<std::uintptr_t>(place) & 15U) == 0;
    for (std::size_t k = 1; whole && k < kPerStore; ++k) whole = indices[n + k] == i + k;
    if (whole) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(place),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + n)));
      n += kPerStore;
      continue;
    }
    if constexpr (sizeof(Word) == 8)
      _mm_stream_si64(reinterpret_cast<long long*>(place), static_cast<long long>(words[n]));
    else
      _mm_stream_si32(reinterpret_cast<int*>(place), static_cast<int>(words[n]));
    ++n;
  }
#else
  for (; n < count; ++n) std::memcpy(to + indices[n], words + n, sizeof(Word));
#endif
}

inline void FinishStreamedPixels() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// What every output of a pass reads of one pixel's hit.
struct PixelSample {
  const RayHit* hit;
  const collision::ComponentDesc* desc;  // null on a miss
  double planar_depth_m;
  double perspective_depth_m;
};

// The per-pass state of an optical-flow output: each component's motion since the previous
// capture, and the previous view.
class FlowReprojection {
 public:
  FlowReprojection(const FCaptureHistory& history, const SceneSnapshot& now)
      : valid_(history.valid && history.snapshot != nullptr),
        view_(history.view),
        axes_(history.view) {
    if (!valid_)
      return;
    for (std::size_t i = 0; i < now.component_count(); ++i) {
      const collision::SceneComponent& component = now.component(i);
      const collision::SceneComponent* before = history.snapshot->FindComponent(component.id);
      if (before == nullptr)
        continue;  // new since then: treated as still
      motion_[component.id] = collision::ToAffine(before->desc.transform) *
                              collision::ToAffine(component.desc.transform).inverse();
    }
  }

  // Pixel motion of the point seen at `pixel` on component `id`.
  Eigen::Vector2d FlowAt(const Eigen::Vector2d& pixel, const RayHit& hit) const {
    if (!valid_ || !hit.blocking_hit)
      return Eigen::Vector2d::Zero();
    Eigen::Vector3d point = hit.impact_point.cast<double>();
    auto found = motion_.find(hit.component_id);
    if (found != motion_.end())
      point = found->second * point;
    Eigen::Vector2d before;
    if (!Project(view_, axes_, point, &before))
      return Eigen::Vector2d::Zero();
    return pixel - before;
  }

 private:
  bool valid_;
  FRenderView view_;
  ViewAxes axes_;
  std::unordered_map<ComponentId, Eigen::Affine3d> motion_;
};

FFloat16Color Shade(ESceneCaptureKind kind, const PixelSample& s, const ViewAxes& axes,
                    double near_m) {
  const bool hit = s.desc != nullptr;
  switch (kind) {
    case ESceneCaptureKind::Scene:
      break;  // drawn by SceneSampler
    case ESceneCaptureKind::DepthPlanar:
      return Grey(static_cast<float>(s.planar_depth_m));
    case ESceneCaptureKind::DepthPerspective:
      return Grey(static_cast<float>(s.perspective_depth_m));
    case ESceneCaptureKind::DepthVis:
      return Grey(static_cast<float>(std::min(s.planar_depth_m / kDepthVisRangeMeters, 1.0)));
    case ESceneCaptureKind::DisparityNormalized: {
      if (!hit)
        return Grey(0);
      return Grey(static_cast<float>(std::clamp(near_m / s.planar_depth_m, 0.0, 1.0)));
    }
    case ESceneCaptureKind::Segmentation: {
      if (!hit || !s.desc->render_custom_depth)
        return FFloat16Color(0, 0, 0, 1);
      const FColor c = SegmentationColorOf(s.desc->stencil);
      return FFloat16Color(c.R / 255.0F, c.G / 255.0F, c.B / 255.0F, 1);
    }
    case ESceneCaptureKind::Normals: {
      if (!hit)
        return FFloat16Color(0, 0, 0, 1);
      const Eigen::Vector3d n = s.hit->impact_normal.cast<double>();
      return FFloat16Color(static_cast<float>((n.dot(axes.forward) + 1) / 2),
                           static_cast<float>((n.dot(axes.right) + 1) / 2),
                           static_cast<float>((n.dot(axes.up) + 1) / 2), 1);
    }
    case ESceneCaptureKind::Infrared:
      if (!hit || !s.desc->render_custom_depth)
        return Grey(0);
      return Grey(static_cast<float>(std::clamp(s.desc->stencil, 0, 255)) / 255.0F);
    case ESceneCaptureKind::OpticalFlow:
    case ESceneCaptureKind::OpticalFlowVis:
      break;  // drawn with the flow
  }
  return FFloat16Color(0, 0, 0, 1);
}

FFloat16Color Encoded(const Eigen::Array3f& linear) {
  constexpr FFloat16 kOne = [] {
    FFloat16 one;
    one.Encoded = 0x3C00;
    return one;
  }();
  FFloat16 halves[3];
  render_internal::SrgbEncodedHalves(linear, halves);
  return FFloat16Color(halves[0], halves[1], halves[2], kOne);
}

// Sub-pixel offsets of the samples an anti-aliased pixel adds to its centre's: with it, three
// distinct positions across the pixel for near-vertical, near-horizontal and most diagonal edges
// (a fourth sample cut the coverage error by a quarter at a third more of an edge's cost).
constexpr int kEdgeSampleCount = 2;
constexpr double kEdgeSamples[kEdgeSampleCount][2] = {{0.34, 0.15}, {-0.2, -0.32}};

// Neighbours this far apart in encoded brightness (about three 8-bit steps) look different.
constexpr float kEdgeContrast = 0.012F;

// A Scene pixel's surface key folded to 16 bits (its shadow bit kept, so a shadow's edge is
// never missed) over its encoded brightness in 16 bits: four bytes a pixel between the stages.
// Two surfaces that fold alike read as one (about one pair of neighbours in 32,000 differing
// surfaces), and that edge pixel keeps its centre's sample alone.
constexpr float kMarkSteps = 65535.0F;
uint32_t EdgeMark(uint32_t key, float brightness) {
  const uint32_t folded = ((key ^ (key >> 16)) & 0xFFFEU) | (key & 1U);
  const float b = brightness > 0.0F ? (brightness < 1.0F ? brightness : 1.0F) : 0.0F;
  return folded << 16 | static_cast<uint32_t>(b * kMarkSteps + 0.5F);
}

// Whether two marks show another surface, face or shadow and look different.
bool Differ(uint32_t a, uint32_t b) {
  constexpr auto kContrast = static_cast<int32_t>(kEdgeContrast * kMarkSteps);
  if ((a ^ b) >> 16 == 0)
    return false;
  const int32_t d = static_cast<int32_t>(a & 0xFFFFU) - static_cast<int32_t>(b & 0xFFFFU);
  return d > kContrast || d < -kContrast;
}

}  // namespace

bool FRenderView::operator==(const FRenderView& o) const {
  return location == o.location && rotation.coeffs() == o.rotation.coeffs() && width == o.width &&
         height == o.height && orthographic == o.orthographic && fov_degrees == o.fov_degrees &&
         ortho_width == o.ortho_width && units_per_meter == o.units_per_meter;
}

double FRenderView::FocalLength() const {
  if (orthographic)
    return width / static_cast<double>(ortho_width);
  const double longer = std::max(width, height);
  return longer / (2.0 * std::tan(fov_degrees * M_PI / 360.0));
}

TraceSegment PixelRay(const FRenderView& view, int32_t u, int32_t v) {
  return MakeRay(view, ViewAxes(view), view.FocalLength(), u, v);
}

void RenderView(const std::shared_ptr<const SceneSnapshot>& snapshot, const FRenderView& view,
                const FSceneLighting& lighting, const std::vector<FRenderOutput>& outputs,
                WorkerPool* pool, const FAfterDrawWork& after) {
  // The caller's work runs in the draw's loop; should nothing be drawn, or the draw fail before
  // its loop, on the way out.
  struct AfterGuard {
    const FAfterDrawWork& work;
    WorkerPool* pool;
    bool started = false;
    ~AfterGuard() {
      if (!started)
        WorkerPool::RunItems(pool, work.count, work.run);
    }
  } after_guard{after, pool};
  if (view.width <= 0 || view.height <= 0) {
    throw std::invalid_argument("render view of " + std::to_string(view.width) + "x" +
                                std::to_string(view.height) + " pixels: both sides must be > 0");
  }
  std::vector<FRenderOutput> drawn;
  for (const FRenderOutput& output : outputs) {
    if (output.texture == nullptr ||
        !(output.texture->GetSizeXY() == FIntPoint{view.width, view.height})) {
      continue;
    }
    drawn.push_back(output);
  }
  if (drawn.empty())
    return;
  // Taken here, not per pixel: a target's memory is made on its first draw, and the workers
  // must find it made.
  std::vector<FFloat16Color*> pixels(drawn.size());
  for (std::size_t k = 0; k < drawn.size(); ++k) pixels[k] = drawn[k].texture->Pixels();
  // Scene images share one shading; the other kinds read the hit record alone.
  std::vector<FFloat16Color*> scene_pixels;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    if (drawn[k].kind == ESceneCaptureKind::Scene)
      scene_pixels.push_back(pixels[k]);
  }
  // Each flow output reprojects through its capture's previous frame, read before this pass
  // replaces it. Held in address order, so passes sharing histories cannot deadlock.
  std::vector<FCaptureHistory*> histories;
  for (const FRenderOutput& output : drawn) {
    if (output.history != nullptr)
      histories.push_back(output.history);
  }
  std::sort(histories.begin(), histories.end());
  histories.erase(std::unique(histories.begin(), histories.end()), histories.end());
  std::vector<std::unique_lock<std::mutex>> history_locks;
  for (FCaptureHistory* history : histories) history_locks.emplace_back(history->mutex);
  std::vector<std::unique_ptr<FlowReprojection>> reprojections(drawn.size());
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    if (drawn[k].history != nullptr)
      reprojections[k] = std::make_unique<FlowReprojection>(*drawn[k].history, *snapshot);
  }

  const ViewAxes axes(view);
  const double f = view.FocalLength();
  const double units_per_meter = view.units_per_meter;
  const double near_m = kNearClippingPlane / units_per_meter;
  collision::TraceParams params;
  params.target = collision::TraceTarget::kRendered;
  const std::size_t pixel_count = static_cast<std::size_t>(view.width) * view.height;
  const auto width = static_cast<std::size_t>(view.width);

  // What each pixel centre's ray meets first, drawn into the tiles rather than traced where the
  // view allows it.
  // A small image is traced: sorting the shapes into its tiles would take longer on this thread
  // than the tracing it saves takes on every core. By size alone, so that an image is the same
  // whatever threads draw it.
  const bool large = static_cast<std::size_t>(view.width) * view.height >= kLargeImagePixels;
  const std::unique_ptr<render_internal::FPrimaryRaster> raster =
      large ? render_internal::FPrimaryRaster::Make(*snapshot, view, kTileSize) : nullptr;

  const bool scene = !scene_pixels.empty();
  // Whether any output reads the hit records directly (a Scene-only pass skips that walk).
  const bool data_kinds = scene_pixels.size() < drawn.size();
  // Whether every other output is a DepthPlanar image.
  std::vector<FFloat16Color*> depth_pixels;
  for (std::size_t k = 0; k < drawn.size(); ++k) {
    if (drawn[k].kind == ESceneCaptureKind::DepthPlanar)
      depth_pixels.push_back(pixels[k]);
  }
  const bool depth_planar_only =
      data_kinds && scene_pixels.size() + depth_pixels.size() == drawn.size();
  std::unique_ptr<FShadingModel> model;
  std::unique_ptr<render_internal::FSceneSampler> sampler;
  // Per pixel of a Scene pass: the key of its surface and its first-stage brightness in one word
  // (EdgeMark), and its distance, for the second stage, which reads its neighbours' from these
  // (never from the image, which the neighbouring bands are rewriting). Made per pass: image
  // calls draw on threads of their own, which must not each keep them; the blocks are kept
  // for the next pass of that size instead.
  // Left unfilled: the first stage writes every pixel's before the second reads it, and a
  // serial fill of 8 MB at 1080p would come before the workers start.
  FScratchBlocks::FBlock marks;
  FScratchBlocks::FBlock distances;
  bool particles = false;
  if (scene) {
    model = std::make_unique<FShadingModel>(lighting, view.units_per_meter);
    sampler = std::make_unique<render_internal::FSceneSampler>(*snapshot, view, *model);
    marks = FScratchBlocks::Take(pixel_count * sizeof(uint32_t));
    particles = model->falling_particles();
    if (particles)
      distances = FScratchBlocks::Take(pixel_count * sizeof(float));
  }
  uint32_t* const mark_data = reinterpret_cast<uint32_t*>(marks.get());
  float* const distance_data = reinterpret_cast<float*>(distances.get());

  // Kinds whose pixel depends only on the surface hit (component and normal): neighbouring pixels
  // on one face share it, so the last one is kept per output and reused.
  auto surface_only = [](ESceneCaptureKind kind) {
    return kind == ESceneCaptureKind::Segmentation || kind == ESceneCaptureKind::Normals ||
           kind == ESceneCaptureKind::Infrared;
  };
  struct Reuse {
    bool valid = false;
    ComponentId component = collision::kNoComponent;
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    FFloat16Color value;
  };

  // Most passes draw one Scene image.
  FFloat16Color* const first_scene = scene ? scene_pixels.front() : nullptr;
  auto write_scene = [&](std::size_t i, const FFloat16Color& value) {
    first_scene[i] = value;
    for (std::size_t k = 1; k < scene_pixels.size(); ++k) scene_pixels[k][i] = value;
  };
  // The first stage's pixels: a large image's past the cache, a small one's into it (where the
  // second stage and the caller find them).
  auto Store = [large](FFloat16Color* to, const FFloat16Color& value) {
    if (large)
      StreamPixel(to, value);
    else
      *to = value;
  };
  auto StoreBits = [large](FFloat16Color* to, uint64_t bits) {
    if (large)
      StreamPixelBits(to, bits);
    else
      std::memcpy(static_cast<void*>(to), &bits, sizeof bits);
  };

  // A large image's marks likewise: 8 MB at 1080p, long gone from the cache when the second
  // stage reads them.
  auto StoreMark = [large](uint32_t* to, uint32_t mark) {
#if defined(__SSE2__)
    if (large) {
      _mm_stream_si32(reinterpret_cast<int*>(to), static_cast<int>(mark));
      return;
    }
#endif
    *to = mark;
  };

  // The first stage: every kind from the ray through each pixel's centre, a tile of pixels at a
  // time, so that a batch's rays (and their shadow rays) start close and point alike.
  const std::size_t tiles_across = (width + kTileSize - 1) / kTileSize;
  const std::size_t tiles_down =
      (static_cast<std::size_t>(view.height) + kTileSize - 1) / kTileSize;
  auto render_range = [&](std::size_t first_tile, std::size_t end_tile) {
    thread_local std::vector<TraceSegment> segments;
    thread_local std::vector<RayHit> hits;
    thread_local std::vector<Reuse> reuse;
    thread_local std::vector<Eigen::Array3f> colours;
    thread_local std::vector<uint32_t> tile_keys;
    thread_local std::vector<float> tile_distances;
    thread_local std::vector<std::size_t> indices;
    thread_local std::vector<double> rights;
    thread_local std::vector<uint64_t> encoded;
    thread_local std::vector<float> brightness;
    thread_local std::vector<uint32_t> tile_marks;
    std::size_t count = 0;
    for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
      const std::size_t u0 = (tile % tiles_across) * kTileSize;
      const std::size_t v0 = (tile / tiles_across) * kTileSize;
      count += (std::min(u0 + kTileSize, width) - u0) *
               (std::min(v0 + kTileSize, static_cast<std::size_t>(view.height)) - v0);
    }
    indices.resize(count);
    segments.resize(count);
    // Each pixel's ray as MakeRay gives it, from its column's and row's offsets, without
    // dividing its index by the width.
    std::size_t filled = 0;
    for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
      const std::size_t u0 = (tile % tiles_across) * kTileSize;
      const std::size_t v0 = (tile / tiles_across) * kTileSize;
      const std::size_t u1 = std::min(u0 + kTileSize, width);
      const std::size_t v1 = std::min(v0 + kTileSize, static_cast<std::size_t>(view.height));
      rights.resize(u1 - u0);
      for (std::size_t u = u0; u < u1; ++u)
        rights[u - u0] = RightOf(view, f, static_cast<double>(static_cast<int32_t>(u)) + 0.5);
      for (std::size_t v = v0; v < v1; ++v) {
        const double up = UpOf(view, f, static_cast<double>(static_cast<int32_t>(v)) + 0.5);
        for (std::size_t u = u0; u < u1; ++u, ++filled) {
          indices[filled] = v * width + u;
          SetRayThrough(view, axes, rights[u - u0], up, &segments[filled]);
        }
      }
    }
    hits.resize(count);
    reuse.assign(drawn.size(), Reuse());
    if (raster == nullptr) {
      snapshot->TraceSingleBatch(segments.data(), count, params, hits.data(), nullptr);
    } else {
      std::size_t offset = 0;
      for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
        raster->TileHits(tile, segments.data() + offset, hits.data() + offset);
        const std::size_t u0 = (tile % tiles_across) * kTileSize;
        const std::size_t v0 = (tile / tiles_across) * kTileSize;
        offset += (std::min(u0 + kTileSize, width) - u0) *
                  (std::min(v0 + kTileSize, static_cast<std::size_t>(view.height)) - v0);
      }
    }
    const collision::SceneComponent* component = nullptr;
    if (depth_planar_only) {
      // The pair image requests ask most: a planar depth is the hit's alone, without its
      // component, its other depth or its pixel's position.
      encoded.resize(count);
      for (std::size_t n = 0; n < count; ++n) {
        const RayHit& hit = hits[n];
        double planar_depth_m = std::numeric_limits<double>::infinity();
        if (hit.blocking_hit) {
          const Eigen::Vector3d d = hit.impact_point.cast<double>() - view.location;
          planar_depth_m = d.dot(axes.forward) / units_per_meter;
        }
        encoded[n] = GreyBits(static_cast<float>(planar_depth_m));
      }
      for (FFloat16Color* depth_image : depth_pixels) {
        if (large) {
          StreamWords(reinterpret_cast<uint64_t*>(depth_image), indices.data(), encoded.data(),
                      count);
        } else {
          for (std::size_t n = 0; n < count; ++n) StoreBits(&depth_image[indices[n]], encoded[n]);
        }
      }
    }
    for (std::size_t n = 0; data_kinds && !depth_planar_only && n < count; ++n) {
      const std::size_t i = indices[n];
      const RayHit& hit = hits[n];
      PixelSample sample{&hit, nullptr, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::infinity()};
      if (hit.blocking_hit) {
        if (component == nullptr || component->id != hit.component_id)
          component = snapshot->FindComponent(hit.component_id);
        sample.desc = component != nullptr ? &component->desc : nullptr;
        const Eigen::Vector3d d = hit.impact_point.cast<double>() - view.location;
        sample.planar_depth_m = d.dot(axes.forward) / units_per_meter;
        sample.perspective_depth_m = d.norm() / units_per_meter;
      }
      const Eigen::Vector2d pixel(static_cast<double>(i % width) + 0.5,
                                  static_cast<double>(i / width) + 0.5);
      for (std::size_t k = 0; k < drawn.size(); ++k) {
        const ESceneCaptureKind kind = drawn[k].kind;
        FFloat16Color out;
        if (kind == ESceneCaptureKind::Scene) {
          continue;
        } else if (kind == ESceneCaptureKind::OpticalFlow ||
                   kind == ESceneCaptureKind::OpticalFlowVis) {
          Eigen::Vector2d flow = Eigen::Vector2d::Zero();
          if (reprojections[k] != nullptr)
            flow = reprojections[k]->FlowAt(pixel, hit);
          out =
              kind == ESceneCaptureKind::OpticalFlow
                  ? FFloat16Color(static_cast<float>(flow.x()), static_cast<float>(flow.y()), 0, 1)
                  : FlowColor(static_cast<float>(flow.x()), static_cast<float>(flow.y()));
        } else if (surface_only(kind)) {
          Reuse& last = reuse[k];
          const ComponentId id =
              sample.desc != nullptr ? hit.component_id : collision::kNoComponent;
          if (!last.valid || last.component != id || last.normal != hit.impact_normal) {
            last = {true, id, hit.impact_normal, Shade(kind, sample, axes, near_m)};
          }
          out = last.value;
        } else {
          out = Shade(kind, sample, axes, near_m);
        }
        Store(&pixels[k][i], out);
      }
    }
    if (scene) {
      colours.resize(count);
      tile_keys.resize(count);
      tile_distances.resize(count);
      sampler->Shade(segments.data(), hits.data(), count, colours.data(), tile_keys.data(),
                     particles ? tile_distances.data() : nullptr);
      encoded.resize(count);
      brightness.resize(count);
      render_internal::SrgbEncodedPixels(colours.data(), count, encoded.data(), brightness.data());
      if (large) {
        for (FFloat16Color* scene_image : scene_pixels) {
          StreamWords(reinterpret_cast<uint64_t*>(scene_image), indices.data(), encoded.data(),
                      count);
        }
        tile_marks.resize(count);
        for (std::size_t n = 0; n < count; ++n)
          tile_marks[n] = EdgeMark(tile_keys[n], brightness[n]);
        StreamWords(mark_data, indices.data(), tile_marks.data(), count);
        for (std::size_t n = 0; particles && n < count; ++n)
          distance_data[indices[n]] = tile_distances[n];
      } else {
        for (std::size_t n = 0; n < count; ++n) {
          const std::size_t i = indices[n];
          for (FFloat16Color* scene_image : scene_pixels) StoreBits(&scene_image[i], encoded[n]);
          StoreMark(&mark_data[i], EdgeMark(tile_keys[n], brightness[n]));
          if (particles)
            distance_data[i] = tile_distances[n];
        }
      }
    }
    if (large)
      FinishStreamedPixels();
  };

  // The second stage, Scene only: a pixel whose key differs from a neighbour's (an edge of a
  // surface, a face or a shadow) that also looks different takes the mean of its centre's sample
  // and two more across it; then the falling weather goes over the image.
  auto refine_range = [&](std::size_t begin, std::size_t end) {
    thread_local std::vector<std::size_t> edges;
    thread_local std::vector<TraceSegment> segments;
    thread_local std::vector<RayHit> hits;
    thread_local std::vector<Eigen::Array3f> colours;
    edges.clear();
    // A neighbour that shows another surface, face or shadow and looks different from it (its
    // encoded brightness a few 8-bit steps away). Ranges are whole rows.
    for (std::size_t row = begin; row < end; row += width) {
      const uint32_t* above = row >= width ? mark_data + row - width : nullptr;
      const uint32_t* below = row + width < pixel_count ? mark_data + row + width : nullptr;
      const uint32_t* here = mark_data + row;
      for (std::size_t u = 0; u < width; ++u) {
        const uint32_t m = here[u];
        const bool edge =
            (u > 0 && Differ(m, here[u - 1])) || (u + 1 < width && Differ(m, here[u + 1])) ||
            (above != nullptr && Differ(m, above[u])) || (below != nullptr && Differ(m, below[u]));
        if (edge)
          edges.push_back(row + u);
      }
    }
    if (!edges.empty()) {
      constexpr int n = kEdgeSampleCount;
      segments.resize(n * edges.size());
      hits.resize(segments.size());
      colours.resize(segments.size());
      for (std::size_t e = 0; e < edges.size(); ++e) {
        const double x = static_cast<double>(edges[e] % width) + 0.5;
        const double y = static_cast<double>(edges[e] / width) + 0.5;
        for (int s = 0; s < n; ++s)
          segments[n * e + s] =
              MakeRayAt(view, axes, f, x + kEdgeSamples[s][0], y + kEdgeSamples[s][1]);
      }
      snapshot->TraceSingleBatch(segments.data(), segments.size(), params, hits.data(), nullptr);
      sampler->Shade(segments.data(), hits.data(), segments.size(), colours.data(), nullptr,
                     nullptr);
      const float* decoded = post_process_internal::SrgbDecodedHalves();
      for (std::size_t e = 0; e < edges.size(); ++e) {
        // The centre's sample, as the first stage stored it, and the new ones.
        const FFloat16Color& centre = first_scene[edges[e]];
        Eigen::Array3f sum(decoded[centre.R.Encoded], decoded[centre.G.Encoded],
                           decoded[centre.B.Encoded]);
        for (int s = 0; s < n; ++s) sum += colours[n * e + s];
        write_scene(edges[e], Encoded(sum / static_cast<float>(n + 1)));
      }
    }
    if (particles) {
      const auto height = static_cast<float>(view.height);
      for (std::size_t row = begin; row < end; row += width) {
        const float y = static_cast<float>(row / width) + 0.5F;
        for (std::size_t u = 0; u < width; ++u) {
          const std::size_t i = row + u;
          const FFloat16Color& drawn_pixel = scene_pixels.front()[i];
          Eigen::Array3f colour(drawn_pixel.R.GetFloat(), drawn_pixel.G.GetFloat(),
                                drawn_pixel.B.GetFloat());
          model->FallingParticles(static_cast<float>(u) + 0.5F, y, height, distance_data[i],
                                  &colour);
          write_scene(i, FFloat16Color(colour[0], colour[1], colour[2], 1));
        }
      }
    }
  };

  const std::size_t tile_count = tiles_across * tiles_down;
  const auto height = static_cast<std::size_t>(view.height);
  const std::size_t band_count = (height + kBandRows - 1) / kBandRows;
  // Counted even when the item throws, so that nothing waits for it forever; the last of
  // `target` wakes what sleeps on `signal`.
  struct Finished {
    std::atomic<std::size_t>& count;
    FLoopItemSignal* signal = nullptr;
    std::size_t target = 0;
    ~Finished() {
      if (count.fetch_add(1, std::memory_order_release) + 1 == target && signal != nullptr)
        signal->Notify();
    }
  };
  if (pool == nullptr) {
    // A tile and a band at a time, as the workers take them: a batch's rays, hits and samples
    // stay in the cache, where a whole 1080p image's would take a hundred megabytes.
    for (std::size_t tile = 0; tile < tile_count; ++tile) render_range(tile, tile + 1);
    for (std::size_t band = 0; scene && band < band_count; ++band)
      refine_range(band * kBandRows * width, std::min((band + 1) * kBandRows, height) * width);
    after_guard.started = true;
    WorkerPool::RunItems(nullptr, after.count, after.run);
  } else if (!scene) {
    // The caller's items wait for every tile: the pool hands items out in order, so the tiles
    // are all under way by then.
    std::atomic<std::size_t> tiles_done{0};
    FLoopItemSignal drawn_signal;
    after_guard.started = true;
    pool->ParallelFor(tile_count + after.count, 1, [&](std::size_t item, std::size_t) {
      if (item < tile_count) {
        const Finished finished{tiles_done, &drawn_signal, tile_count};
        render_range(item, item + 1);
        return;
      }
      WaitForLoopItems(
          [&] {
            return tiles_done.load(std::memory_order_acquire) >= tile_count;
          },
          &drawn_signal);
      after.run(item - tile_count);
    });
  } else {
    // Both stages in one loop, so the workers are woken once: the pool hands items out in
    // order, so every tile is under way before the first band of rows is taken, and a band
    // waits only for the rows of tiles it reads (its own and the neighbouring rows). The
    // caller's items come last and wait for every band.
    std::unique_ptr<std::atomic<std::size_t>[]> tiles_finished(
        new std::atomic<std::size_t>[tiles_down]);
    for (std::size_t row = 0; row < tiles_down; ++row) tiles_finished[row] = 0;
    std::atomic<std::size_t> bands_done{0};
    FLoopItemSignal drawn_signal;
    after_guard.started = true;
    pool->ParallelFor(tile_count + band_count + after.count, 1, [&](std::size_t item, std::size_t) {
      if (item < tile_count) {
        const Finished finished{tiles_finished[item / tiles_across], nullptr, 0};
        render_range(item, item + 1);
        return;
      }
      if (item >= tile_count + band_count) {
        WaitForLoopItems(
            [&] {
              return bands_done.load(std::memory_order_acquire) >= band_count;
            },
            &drawn_signal);
        after.run(item - tile_count - band_count);
        return;
      }
      const Finished finished{bands_done, &drawn_signal, band_count};
      const std::size_t first_row = (item - tile_count) * kBandRows;
      const std::size_t end_row = std::min(first_row + kBandRows, height);
      const std::size_t first_tile_row = (first_row == 0 ? 0 : first_row - 1) / kTileSize;
      const std::size_t last_tile_row = std::min(end_row, height - 1) / kTileSize;
      for (std::size_t row = first_tile_row; row <= last_tile_row; ++row) {
        WaitForLoopItems([&] {
          return tiles_finished[row].load(std::memory_order_acquire) >= tiles_across;
        });
      }
      refine_range(first_row * width, end_row * width);
    });
  }

  for (const FRenderOutput& output : drawn) {
    if (output.history != nullptr) {
      output.history->valid = true;
      output.history->view = view;
      output.history->snapshot = snapshot;
    }
  }
}

}  // namespace engine
