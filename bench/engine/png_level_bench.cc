// What libdeflate's levels make of camera frames of the shipped world in the encoder's bands,
// beside zlib's default level over one stream, the compression images had before the bands.
//  - Zlib6OneStream: the reference, zlib's level 6 deflating each frame's rows filtered as
//    libpng filters them (each row's least sum of magnitudes) as one stream, on this thread. Its
//    file is the same PNG with that stream in one IDAT chunk, at the smaller of zlib's default
//    and filtered strategies.
//  - Bands/<level>: the encoder's file (its rows read, filtered and deflated) with its bands'
//    detail deflated at that libdeflate level, on this thread; level 0 is the encoder's own
//    choice for each band, as it makes its files.
// Each size is six poses of the world (a detailed street, the level view from the player start,
// a textured facade, trees along the road, flat ground, the sky) in Scene and in Segmentation.
// Beside each case: "time_ratio", its processor time over the reference's of the same size in
// this run; "size_ratio", its files' bytes over the reference's, all frames together;
// "worst_scene" and "worst_segmentation", the largest of one frame's file over the reference's
// (over 1 is a frame that came out larger). Before the cases run, a table on stderr gives every
// frame's file at each level beside the reference's.
//
// On 15 cores, three runs at a load of 37-40 (sizes are the same in every run; the time is
// this thread's processor time over the reference's, which moved with the load):
//   level  size       time       all frames  worst Scene       worst Segmentation
//   6      256 x 144  0.48-0.71  1.022        1.098 (sky)      1.185 (trees)
//   7                 0.72-1.05  0.994        1.014 (facade)   1.179 (trees)
//   6      1280 x 720 0.46-0.70  1.046        1.279 (sky)      1.173 (trees)
//   7                 0.68-1.07  1.003        1.008 (ground)   1.172 (trees)
//   6      1920 x1080 0.47-0.69  1.037        1.251 (sky)      1.145 (trees)
//   7                 0.81-0.97  0.991        1.006 (sky)      1.145 (trees)
// Level 6 would take 0.58-0.82 of level 7's processor in the same run, and its Segmentation frames
// stay within 0.7 points of level 7's, but its Scene frames come out larger than zlib's: 16 of the
// 18 over 1 % larger, every one at 1280 x 720 and 1920 x 1080, by 1.8-5.6 % for the detailed views
// and 9.8-27.9 % for the sky's smooth gradient. The encoder keeps level 7.
// With the bands cut by their rows' cost rather than their bytes, level 7's files (the same
// in every run) moved by 0.992-1.003 x of before over the 36 frames: Scene 0.9975-1.0031 x,
// the worst Scene 1.014 x zlib's (256 x 144 facade, 1.014 before), none over 1.02 x where
// it was under; Segmentation 0.992-1.003 x.
// A row's filter is now the one whose bytes take the fewest bits by their values' counts, and
// the encoder deflates a band of middling detail (0.3-1.4 bits a byte) at level 6, the rest at
// 7 (level 0 below). The reference is the same file as before (libpng's filters). Three runs
// of this build (load 17-25), beside three of the build before at level 7 (load 20-31):
//   level    size       time       all frames  worst Scene       worst Segmentation
//   7 before 256 x 144  0.74-0.92  0.995        1.014 (facade)   1.177 (trees)
//   0 now               0.61-0.72  0.959        1.008 (facade)   1.171 (trees)
//   7 now               0.64-0.82  0.946        1.008            1.171
//   7 before 1280 x 720 0.62-0.82  1.003        1.008 (ground)   1.172 (trees)
//   0 now               0.69-0.86  0.977        1.006 (ground)   1.169 (trees)
//   7 now               0.84-0.90  0.961        1.006            1.169
//   7 before 1920 x1080 0.81-0.89  0.991        1.006 (sky)      1.145 (trees)
//   0 now               0.74-0.77  0.967        0.991 (ground)   1.139 (trees)
//   7 now               0.82-0.88  0.952        0.991            1.139
// (level 6 now: 0.45-0.66 of the time, 0.971-1.003 of the bytes, worst Scene 1.02-1.09, the
// sky). Frame by frame the files are 0.881-1.003 x those before, 0.975 x all together: the
// sky's 0.88, the ground's 0.967-0.999 (its bands, which the filters leave as they were, stay
// at level 7), one Segmentation frame 3 bytes larger (256 x 144 facade, 888 against 885, under
// zlib's 912).
// The time counts the rows' filters, whose counts of values take a 1080p Scene frame's rows
// some 16-20 ms of one core more than the least sum did; over the 36 frames' bands the deflate
// alone took 0.82 of level 7's time on the same bytes.
// The encoder's levels now go by two things the rows' filters find of the whole image as well:
// whether most of its rows are of the most detail (1.4 bits a byte and more: a frame of ground
// alone), and whether the filters, chosen by their entropy, leave its rows a hundredth fewer
// bits than the least sum of magnitudes would. Middling detail takes 6 and its middle (0.5-1.2
// bits a byte) 5 where the filters gain; the most detail (1.6 and more) 6 outside a detailed
// image, and 1.4-1.6 there too where the filters gain; the rest 7. An opaque row's alphas are
// no longer counted, and a band's entropy is summed from its rows' counts. Three runs of each
// build in turns at a load of 12-26 (level 0, this thread's processor for the 12 frames; sizes
// the same in every run):
//   size         before        now           all frames    worst Scene               worst Segm.
//   256 x 144    35.3-35.9 ms  35.3-37.2 ms  0.959, 0.968  1.008 (facade), 1.008     1.171
//   1280 x 720   690-726 ms    607-612 ms    0.977, 0.990  1.006 (ground), 1.006     1.169
//   1920 x 1080  1505-1630 ms  1216-1313 ms  0.967, 0.984  0.991 (ground), 0.996 (trees)  1.139
// (the reference, zlib's level 6, 51-54 ms, 986-1018 ms and 1990-2029 ms). Frame by frame every
// file is within the larger of zlib's and its file before: the tightest a 1280 x 720 facade at
// 0.9992 of zlib's (0.9914 before; its filters gain nothing, so only its bands of the most
// detail went to level 6) and the trees at 0.995-0.996 (0.971-0.973); the frames of ground
// alone, of the sky and every Segmentation frame are the files they were. At 256 x 144, where
// most frames are of the most detail or small, the time is as before.
// Tried and left out: the middle of the middling detail where the filters gain (0.5-1.2 bits a
// byte) at level 4 rather than 5: the 1080p trees' Scene came out at 1.0019 of zlib's default
// (0.9961 before), over its limit, and the 1080p street's at 0.9899 (0.9832); all frames
// together 0.972, 0.994 and 0.987 of zlib's at the three sizes (0.968, 0.990, 0.984).
// With the bands' items asleep rather than yielding while the filters end (the same files),
// three runs of each build in turns at a load of 12-27, level 0's time over the reference's:
//   size         before               after
//   256 x 144    0.754, 0.662, 0.636  0.645, 0.636, 0.743
//   1280 x 720   0.522, 0.593, 0.571  0.511, 0.498, 0.628
//   1920 x 1080  0.602, 0.602, 0.620  0.587, 0.565, 0.603

#include <sys/time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/qalt_render_world.h"
#include "engine/render/image_wrapper.h"
#include "engine/render/png_deflate_internal.h"
#include "engine/render/render_target.h"
#include "engine/render/render_worker_pool.h"

namespace engine {
namespace {

struct Size {
  int32_t width, height;
};
constexpr Size kSizes[] = {{256, 144}, {1280, 720}, {1920, 1080}};
// libdeflate's levels for every band, and the encoder's own choice for each band.
constexpr int kLevels[] = {6, 7, png_internal::kLevelByBand};

struct Pose {
  const char* name;
  Eigen::Vector3d location;
  // Radians: yaw to the left of +x, pitch below the horizon.
  double yaw, pitch;
};

// From the most detail a frame of the world holds to the least.
const Pose kPoses[] = {
    // The cube, the wall, the ball, trees and a house from the player start.
    {"street", Eigen::Vector3d(-300, -200, 250), 0.35, 0.12},
    // Level from the player start, as a computer-vision camera first sees: half sky.
    {"start", Eigen::Vector3d(0, 0, 150), 0.0, 0.0},
    // A house's textured facade filling most of the frame.
    {"facade", Eigen::Vector3d(5000, 500, 400), 0.0, 0.05},
    // Along the lamps and trees beside the road.
    {"trees", Eigen::Vector3d(1500, -2500, 300), 0.6, 0.1},
    // Straight down onto open ground.
    {"ground", Eigen::Vector3d(-500, 500, 600), 0.0, 1.45},
    // Up at the sky.
    {"sky", Eigen::Vector3d(0, 0, 200), 0.0, -0.8},
};

struct Frame {
  std::string name;
  bool scene = false;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // The rows filtered as libpng filters them.
  std::vector<uint8_t> filtered;
  // The reference's file bytes.
  size_t reference = 0;
};

// The rows filtered as libpng (and this encoder before its filters went by entropy) filters
// them: each row's filter the one whose bytes sum least in magnitude, the first of equal sums.
std::vector<uint8_t> FilteredAsLibpng(const std::vector<uint8_t>& rgba, int32_t width,
                                      int32_t height) {
  const size_t n = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> filtered((n + 1) * static_cast<size_t>(height));
  std::vector<uint8_t> zeros(n, 0), candidates(5 * n);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* cur = &rgba[static_cast<size_t>(y) * n];
    const uint8_t* prev = y > 0 ? cur - n : zeros.data();
    uint64_t sums[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
      const int a = i >= 4 ? cur[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int paeth = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      const int predictions[5] = {0, a, b, (a + b) >> 1, paeth};
      for (int f = 0; f < 5; ++f) {
        const auto v = static_cast<uint8_t>(cur[i] - predictions[f]);
        candidates[f * n + i] = v;
        sums[f] += v < 128 ? v : 256U - v;
      }
    }
    int best = 0;
    for (int f = 1; f < 5; ++f) {
      if (sums[f] < sums[best])
        best = f;
    }
    uint8_t* out = &filtered[static_cast<size_t>(y) * (n + 1)];
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, &candidates[best * n], n);
  }
  return filtered;
}

// The filtered rows deflated by zlib at level 6 in one zlib stream: its length.
size_t ZlibOneStream(const std::vector<uint8_t>& filtered, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(filtered.size())));
  z.next_in = const_cast<Bytef*>(filtered.data());
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  const size_t written = z.total_out;
  deflateEnd(&z);
  if (status != Z_STREAM_END)
    throw std::runtime_error("deflate did not finish");
  return written;
}

// Signature, IHDR, sRGB, one IDAT's framing and IEND: the reference file beside its stream.
constexpr size_t kFileBytesBesideData = 8 + 25 + 13 + 12 + 12;

std::vector<uint8_t> Encode(const Frame& frame, int level) {
  const size_t stride = static_cast<size_t>(frame.width) * 4;
  return png_internal::EncodePngRgba8AtLevel(
      frame.width, frame.height,
      [&](int32_t y, uint8_t* out) {
        std::memcpy(out, &frame.rgba[static_cast<size_t>(y) * stride], stride);
      },
      nullptr, level);
}

std::vector<uint8_t> Draw(const Pose& pose, ESceneCaptureKind kind, Size size) {
  FRenderView view;
  view.location = pose.location;
  view.rotation = Eigen::AngleAxisd(pose.yaw, Eigen::Vector3d::UnitZ()) *
                  Eigen::AngleAxisd(pose.pitch, Eigen::Vector3d::UnitY());
  view.width = size.width;
  view.height = size.height;
  FRHITexture2D texture;
  texture.Resize(size.width, size.height, FLinearColor(0, 0, 0, 1));
  RenderView(RenderWorld().snapshot, view, RenderWorld().lighting, {{kind, &texture, nullptr}},
             &RenderWorkerPool());
  const size_t stride = static_cast<size_t>(size.width) * 4;
  std::vector<uint8_t> rgba(stride * static_cast<size_t>(size.height));
  for (int32_t y = 0; y < size.height; ++y)
    ReadTextureRowRgba8(texture, y, &rgba[static_cast<size_t>(y) * stride]);
  return rgba;
}

std::string LevelName(int level) {
  return level == png_internal::kLevelByBand ? "by band" : std::to_string(level);
}

std::vector<Frame>& FramesOf(size_t size_index) {
  static std::map<size_t, std::vector<Frame>> frames;
  std::vector<Frame>& of = frames[size_index];
  if (!of.empty())
    return of;
  const Size size = kSizes[size_index];
  for (const Pose& pose : kPoses) {
    for (ESceneCaptureKind kind : {ESceneCaptureKind::Scene, ESceneCaptureKind::Segmentation}) {
      Frame frame;
      frame.scene = kind == ESceneCaptureKind::Scene;
      frame.name = std::string(pose.name) + (frame.scene ? " Scene" : " Segmentation");
      frame.width = size.width;
      frame.height = size.height;
      frame.rgba = Draw(pose, kind, size);
      frame.filtered = FilteredAsLibpng(frame.rgba, size.width, size.height);
      frame.reference =
          kFileBytesBesideData + std::min(ZlibOneStream(frame.filtered, Z_FILTERED),
                                          ZlibOneStream(frame.filtered, Z_DEFAULT_STRATEGY));
      of.push_back(std::move(frame));
    }
  }
  std::fprintf(stderr, "%d x %d: frame, zlib-6 one stream, then each level's file and ratio\n",
               size.width, size.height);
  for (const Frame& frame : of) {
    std::fprintf(stderr, "  %-20s %9zu", frame.name.c_str(), frame.reference);
    for (int level : kLevels) {
      const size_t bytes = Encode(frame, level).size();
      std::fprintf(stderr, "   %s: %9zu %.4f", LevelName(level).c_str(), bytes,
                   static_cast<double>(bytes) / static_cast<double>(frame.reference));
    }
    std::fprintf(stderr, "\n");
  }
  return of;
}

// This thread's processor time: a deflate is processor time alone, and a loaded machine's
// other work does not count in it.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The reference's processor time per iteration, by size, from this run.
std::map<size_t, double>& ReferenceSeconds() {
  static std::map<size_t, double> seconds;
  return seconds;
}

void BM_Zlib6OneStream(benchmark::State& state) {
  const auto size_index = static_cast<size_t>(state.range(0));
  const std::vector<Frame>& frames = FramesOf(size_index);
  const double start = ThreadSeconds();
  for (auto _ : state) {
    for (const Frame& frame : frames)
      benchmark::DoNotOptimize(ZlibOneStream(frame.filtered, Z_FILTERED));
  }
  ReferenceSeconds()[size_index] =
      (ThreadSeconds() - start) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  size_t bytes = 0;
  for (const Frame& frame : frames) bytes += frame.reference;
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_Bands(benchmark::State& state) {
  const auto size_index = static_cast<size_t>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const std::vector<Frame>& frames = FramesOf(size_index);
  std::vector<size_t> sizes(frames.size());
  const double start = ThreadSeconds();
  for (auto _ : state) {
    for (size_t f = 0; f < frames.size(); ++f) sizes[f] = Encode(frames[f], level).size();
  }
  const double seconds =
      (ThreadSeconds() - start) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  size_t bytes = 0, reference = 0;
  double worst[2] = {0, 0};
  for (size_t f = 0; f < frames.size(); ++f) {
    bytes += sizes[f];
    reference += frames[f].reference;
    double& of_kind = worst[frames[f].scene ? 0 : 1];
    of_kind =
        std::max(of_kind, static_cast<double>(sizes[f]) / static_cast<double>(frames[f].reference));
  }
  const auto reference_seconds = ReferenceSeconds().find(size_index);
  if (reference_seconds != ReferenceSeconds().end() && reference_seconds->second > 0)
    state.counters["time_ratio"] = seconds / reference_seconds->second;
  state.counters["size_ratio"] = static_cast<double>(bytes) / static_cast<double>(reference);
  state.counters["worst_scene"] = worst[0];
  state.counters["worst_segmentation"] = worst[1];
}

void Sizes(benchmark::internal::Benchmark* bench) {
  for (int64_t s = 0; s < static_cast<int64_t>(std::size(kSizes)); ++s) bench->Arg(s);
}

void SizesAndLevels(benchmark::internal::Benchmark* bench) {
  for (int64_t s = 0; s < static_cast<int64_t>(std::size(kSizes)); ++s) {
    for (int level : kLevels) bench->Args({s, level});
  }
}

// The reference of every size first, so that each level's ratio has it.
BENCHMARK(BM_Zlib6OneStream)->Apply(Sizes)->ArgName("size")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bands)
    ->Apply(SizesAndLevels)
    ->ArgNames({"size", "level"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine
