// The PNG file of a drawn Scene of the Qalt world at 256 x 144 and 1920 x 1080 (the render
// benchmark's street; at 1080p also the level view from the player start, what image calls of
// the default camera encode), made as an image call makes it (its rows read from the half-float
// target, filtered and deflated in bands on the render workers), beside its floor: libdeflate at
// the level the encoder chose for each band over the same filtered bytes cut into the file's own
// bands (read back from its chunks), on the same workers, with nothing else (no reading, no
// filtering, no chunks, no walk to a band's end). Each prints its time and this process's processor
// time per file, and the ratio of the file's time to the floor's.
//
// The deflate is nearly all of it: a 256 x 144 band of 16 kB takes some 0.6 ms of one core at
// this level with a compressor made before, the level's search for matches (the same bands take
// 0.35 ms at level 6 and 0.07 ms at level 1), not the compressor's set-up, made once a thread.
//
// On 15 cores, three runs at a load of 20-22: a file took 1.42-1.53 x its floor at 256 x 144
// (3.2-3.3 ms against 2.1-2.4; 8.4-8.6 ms of processor against 6.8-6.9) and 1.12-1.15 x at
// 1920 x 1080 (50-62 ms against 44-55; 335-368 ms of processor against 291-318): beside the
// deflate, what the encoder added was the rows' reading and filtering and the inflate that found
// each band's last block, some 45-50 ms of processor at 1080p.
// Tried and left out: each band deflated into room its thread keeps, only its bytes copied to
// its chunk, rather than into a chunk made as large as the bound (cleared and its pages faulted
// in for every band, 8 MB a 1080p file): in turns with the build before (load 20-22), 1080p
// 1.14-1.21 x the floor against 1.12-1.15, 256 x 144 1.40-1.48 against 1.42-1.53, and no less
// processor.
// Each band's last block is now found by walking its stream's codes rather than by inflating
// it, and its weight (noise or detail) summed sixteen bytes at a time. Three runs of each build
// in turns at a load of 15-16, processor time over the floor's (time over the floor's):
//   size         before                    after
//   256 x 144    1.24 (1.24-1.38)          1.19 (1.16-1.28)
//   1920 x 1080  1.16-1.17 (1.17-1.18)     1.09-1.10 (1.10-1.16)
// a 1080p file 338-362 ms of processor against 361-377 before.
// A file's bands are now deflated the heaviest first (their weight tells about how long each
// takes), and each into room its thread keeps, its bytes then copied to a chunk of their size;
// the floor takes the bands in the same order. Three runs of each build in turns at a load of
// 11-12 (the floor before in the bands' own order): at 1920 x 1080 a file took 35.3-36.3 ms
// against 36.2-40.3 before and 1.10-1.12 x its floor (1.09-1.13 before), 309-317 ms of
// processor against 316-337; at 256 x 144 1.48-1.84 ms against 1.69-1.81.
// A file's bands are now whole rows cut where the rows' cost (their bytes, and four bytes for
// each change of byte) is shared evenly, rather than equal in bytes, and the floor deflates the
// file's own bands. Three runs of each build in turns at a load of 6-8 (file, floor, ratio):
//   size         before                               after
//   256 x 144    1.29-1.34 ms, 1.14-1.17, 1.12-1.14   1.12-1.19 ms, 0.97-1.02, 1.16-1.17
//   1920 x 1080  22.0-24.6 ms, 19.9-22.1, 1.10-1.12   24.7-28.6 ms, 22.3-25.7, 1.11-1.13
// At 256 x 144 the slowest band no longer sets the file (a street frame's bands 0.60-0.91 ms
// where they were 0.41-1.10); at 1080p, 64 bands on 15 cores, the cut did not pay and the
// floor on the new bands came out some 10 % slower too, so only files of 16 bands or fewer are
// now cut by cost. Three runs of each in turns at a load of 4-6 beside the build before the
// cost cut: 256 x 144 1.03-1.10 ms against 1.23-1.35; 1080p (the same file) 20.7-23.5 against
// 21.2-24.1.
// A row's filter now goes by its bytes' entropy and a band of middling detail is deflated at
// level 6 (the floor deflates each band at the level the encoder chose). Three runs of each
// build in turns at a load of 15-18 (file, floor, ratio; processor of the file and the floor):
//   size         before                                  after
//   256 x 144    1.68-2.46 ms, 1.16-1.60, 1.37-1.54      1.57-1.94 ms, 0.98-1.29, 1.44-1.61
//                6.46-6.73 ms cpu, floor 5.44-5.67       5.78-5.86 ms cpu, floor 4.17-4.24
//   1920 x 1080  38.5-44.6 ms, 34.2-41.3, 1.08-1.13      28.6-36.5 ms, 23.1-30.4, 1.18-1.25
//                277-281 ms cpu, floor 254-257           231-241 ms cpu, floor 185-190
// The floor's deflate came down by a quarter at 1080p; the file's processor by a sixth, the
// rows' counts of values (some 16-20 ms of one core at 1080p) taking the rest.
// A band's level now goes by what the filters find of the whole image too (engine README): the
// street's frame deflates its middling bands at 5 and its ground at 6, and the filters count
// only an opaque row's colours, a band's entropy summed from its rows' counts. The benchmark
// now also encodes the player start's level view (view 1). Three runs of each build in turns at
// a load of 14-24 (file, processor of the file and the floor):
//   view, size          before                              after
//   street 256 x 144    1.74-2.17 ms                        1.76-2.05 ms
//                       6.36-6.94 ms cpu, floor 4.26-4.50   5.98-6.23 ms cpu, floor 3.24-3.45
//   street 1920 x 1080  31.6-36.5 ms                        17.1-20.4 ms
//                       237-246 ms cpu, floor 183-188       153-161 ms cpu, floor 109-115
//   start 1920 x 1080   21.9-25.9 ms                        14.0-15.5 ms
//                       175-176 ms cpu, floor 125-127       129-130 ms cpu, floor 86.5-87.8
// a 1080p street file 0.65 of its processor, the player start's 0.74; the file over its floor
// 1.34-1.43 x the time (1.24-1.31 before), the floor having lost more than the rest: the rows'
// filters and counts (some 20 ms of one core at 1080p), the walk to each band's last block (7 ms)
// and the rows' reads from the half floats (5 ms) are most of what stays beside the deflate.
// The bands' items now sleep, once their spin has passed, until the last filter cuts the bands
// and wakes them, rather than yielding (the same files). Three runs of each build in turns at a
// load of 22-23 (file, its processor, over the floor):
//   view, size          before                           after
//   street 256 x 144    3.02, 1.51, 1.74 ms              2.52, 1.62, 1.25 ms
//                       7.11, 7.46, 7.77 ms cpu          6.50, 7.46, 6.35 ms cpu
//                       1.63, 1.59, 1.60 x               1.60, 1.56, 1.53 x
//   street 1920 x 1080  33.3, 22.4, 21.1 ms              30.9, 24.0, 18.4 ms
//                       195, 196, 198 ms cpu             179, 198, 178 ms cpu
//                       1.38, 1.32, 1.42 x               1.50, 1.45, 1.38 x
//   start 1920 x 1080   26.6, 19.9, 14.9 ms              16.3, 19.9, 13.9 ms
//                       154, 171, 154 ms cpu             152, 161, 146 ms cpu
//                       1.34, 1.48, 1.47 x               1.47, 1.52, 1.45 x
// less processor a file in most runs; at 1080p the file over its floor no better within the
// swings (the woken threads take some tens of microseconds to run again).

// A row's filters now sum each candidate's bits in a register (the sum in memory made every add
// wait on the store before) and make the four filters 32 bytes at a time where the processor
// has AVX2 (the same files). On one core, the player start's 1080p rows took 28.1-28.6 ms against
// 31.5-33.9 (sums), then 26.0-28.6 against 28.0-29.2 (AVX2), in turns at a load of 12-17. In
// a running Qalt serving 1080p pairs (three runs of each build in turns, load 13-23), the
// filters' part of a call took 6.6-8.1 ms against 9.0-11.6 before, 0.10-0.11 of the draw's time
// against 0.12-0.13; the bands, 0.39-0.43 of it, the same. Tried and left out:
//  - halves read eight at a time (AVX2 and F16C) rather than by table: a 1080p texture's rows
//    are read from memory, 5.8 against 6.0 ms on one core, no gain in this benchmark;
//  - counting a row's bytes in more tables (by channel, by pixel) or a block of 16 zeros at once:
//    no faster than one table a candidate (33.5, 27.3-29.8 and 28.9-31.0 ms against 28.1-28.6);
//  - bands deflated among the filters where their level cannot depend on the rows still to come
//    (an image of 64 bands, laid out ahead by bytes): about 11 of the 64 went early, and the
//    player start's file took 1.39-1.43 x its floor against 1.38-1.44 before, no gain;
//  - the level-7 bands of smooth rows at level 6 or 5, the level-5 bands at 4, the level-6 bands
//    at 5: on one core 0.97, 0.95, 0.93 and 0.91 of the file's time for 1.0, 1.8, 0.8 and 2.1 %
//    more bytes (the player start's file is 0.95 of libpng's default writer's).

#include <libdeflate.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/engine/qalt_render_world.h"
#include "engine/core/worker_pool.h"
#include "engine/render/image_wrapper.h"
#include "engine/render/png_deflate_internal.h"
#include "engine/render/png_filter_internal.h"
#include "engine/render/render_target.h"
#include "engine/render/render_worker_pool.h"
#include "engine/render/scene_renderer.h"

namespace engine {
namespace {

// The bytes a change of byte weighs in the encoder's rows' costs.
constexpr uint64_t kEncoderChangeBytes = 4;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

uint32_t BigEndian(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The filtered bytes a file holds, and where each of its image-data chunks (bands) begins in
// them, the end last.
std::vector<uint8_t> FilteredBytes(const std::vector<uint8_t>& file, size_t expected,
                                   std::vector<size_t>* cuts) {
  std::vector<uint8_t> filtered(expected);
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    throw std::runtime_error("inflateInit failed");
  z.next_out = filtered.data();
  z.avail_out = static_cast<uInt>(filtered.size());
  cuts->assign(1, 0);
  int status = Z_OK;
  for (size_t at = 8; at + 12 <= file.size() && status == Z_OK;) {
    const uint32_t length = BigEndian(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      // A band ends on a byte boundary, so that its chunk alone inflates to all its bytes.
      z.next_in = const_cast<Bytef*>(&file[at + 8]);
      z.avail_in = length;
      status = inflate(&z, Z_SYNC_FLUSH);
      cuts->push_back(z.total_out);
    }
    at += 12 + length;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END || z.total_out != expected)
    throw std::runtime_error("the encoder's file does not inflate to its rows");
  return filtered;
}

// The view: 0 the render benchmark's street, 1 the level view from the player start that a
// computer-vision camera first sees (half sky, the ground below), which image calls of the
// default camera encode.
FRenderView ViewOfKind(int64_t kind, int32_t width, int32_t height) {
  FRenderView view = ViewOf(width, height);
  if (kind == 1) {
    view.location = Eigen::Vector3d(0, 0, 150);
    view.rotation = Eigen::Quaterniond::Identity();
  }
  return view;
}

void BM_ScenePng(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  FRHITexture2D scene;
  scene.Resize(width, height, FLinearColor(0, 0, 0, 1));
  RenderView(RenderWorld().snapshot, ViewOfKind(state.range(2), width, height),
             RenderWorld().lighting, {{ESceneCaptureKind::Scene, &scene, nullptr}},
             &RenderWorkerPool());
  auto encode = [&] {
    return EncodePngRgba8(
        width, height,
        [&scene](int32_t y, uint8_t* rgba) {
          ReadTextureRowRgba8(scene, y, rgba);
        },
        &RenderWorkerPool());
  };
  const size_t filtered_stride = static_cast<size_t>(width) * 4 + 1;
  std::vector<size_t> cuts;
  const std::vector<uint8_t> rows =
      FilteredBytes(encode(), filtered_stride * static_cast<size_t>(height), &cuts);
  const size_t bands = cuts.size() - 1;

  // The floor: each band deflated alone into room made once.
  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  // The bands in the encoder's order, the heaviest first by its rows' costs, worked out once.
  std::vector<size_t> order(bands);
  std::vector<uint64_t> weights(bands, 0);
  std::iota(order.begin(), order.end(), size_t{0});
  // A row counts to the band it begins in: a large file's bands are cut by bytes, inside rows.
  for (size_t at = 0, k = 0; at < rows.size(); at += filtered_stride) {
    while (at >= cuts[k + 1]) ++k;
    weights[k] += kEncoderChangeBytes * png_internal::CountChanges(&rows[at], filtered_stride) +
                  filtered_stride;
  }
  std::stable_sort(order.begin(), order.end(), [&weights](size_t a, size_t b) {
    return weights[a] > weights[b];
  });
  // Each band at the level the encoder chose for it, worked out once.
  const png_internal::FImageDetail image =
      png_internal::ImageDetailOfRows(width, height, [&scene](int32_t y, uint8_t* rgba) {
        ReadTextureRowRgba8(scene, y, rgba);
      });
  std::vector<int> levels(bands);
  for (size_t k = 0; k < bands; ++k)
    levels[k] = png_internal::BandLevel(&rows[cuts[k]], cuts[k + 1] - cuts[k], image);
  auto floor = [&] {
    RenderWorkerPool().ParallelFor(bands, 1, [&](size_t i0, size_t i1) {
      // A compressor a level, made once a thread, as the encoder's are.
      thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressors[13];
      thread_local std::vector<uint8_t> room;
      for (size_t i = i0; i < i1; ++i) {
        const size_t k = order[i];
        const size_t begin = cuts[k], end = cuts[k + 1];
        auto& made = compressors[levels[k]];
        if (made == nullptr)
          made.reset(libdeflate_alloc_compressor(levels[k]));
        libdeflate_compressor* compressor = made.get();
        room.resize(libdeflate_deflate_compress_bound(compressor, end - begin));
        benchmark::DoNotOptimize(libdeflate_deflate_compress(compressor, &rows[begin], end - begin,
                                                             room.data(), room.size()));
      }
    });
  };

  using Clock = std::chrono::steady_clock;
  double file_s = 0, floor_s = 0, file_cpu = 0, floor_cpu = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(encode());
    const Clock::time_point encoded = Clock::now();
    const double cpu1 = ProcessCpuSeconds();
    floor();
    const Clock::time_point end = Clock::now();
    file_cpu += cpu1 - cpu0;
    floor_cpu += ProcessCpuSeconds() - cpu1;
    file_s += std::chrono::duration<double>(encoded - start).count();
    floor_s += std::chrono::duration<double>(end - encoded).count();
  }
  const double files = static_cast<double>(state.iterations());
  state.counters["ms"] = 1e3 * file_s / files;
  state.counters["floor_ms"] = 1e3 * floor_s / files;
  state.counters["ratio_to_floor"] = file_s / floor_s;
  state.counters["cpu_ms"] = 1e3 * file_cpu / files;
  state.counters["floor_cpu_ms"] = 1e3 * floor_cpu / files;
  state.counters["bands"] = static_cast<double>(bands);
}

BENCHMARK(BM_ScenePng)
    ->ArgNames({"width", "height", "view"})
    ->Args({256, 144, 0})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine
