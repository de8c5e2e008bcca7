// Image pairs per second from the Qalt world in computer-vision mode at the default 60 frames
// per second: a 256x144 Scene and a DepthPlanar image per "simGetImages" call (Scene as B, G, R
// bytes or PNG, DepthPlanar as floats) from one client and from four.
//  - InProcessPairs: the default vehicle's image capture asked directly in this process, its
//    game loop on this thread.
//  - RpcPairs: the same through this process's RPC server on loopback, by decoding clients.
//  - TransportFloorPairs: the reference, a plain server answering every call with the bytes the
//    executable answered one with, sent from where they lie, to clients that read each reply's
//    bytes without decoding them: the transport alone.
//  - QaltProcessPairs: the same asked of a running Qalt executable by the same byte clients, with
//    "ratio_to_floor" and "ratio_to_in_process" (the figures of the same clients and form,
//    measured earlier in this run) and, for four clients, "scale_vs_1_client".
//
// A call draws its pair from the latest frame the game loop published, on its own thread and
// the render pool, so no call waits for the game thread once its kinds were asked for (unless a
// game-thread step ran since that frame, whose changes it must show). The first call of a frame
// draws and encodes; later calls of that frame are given the same images. Hence the in-process
// capture answers a pair in a few microseconds (the copy of its pixels), and the ratio to it
// measures the transport, not the drawing.
//
// Measured on 15 cores at a load of 30 (pairs per second; before these changes one client had
// 23 with PNG, four 76):
//   form, clients      in process   floor    executable   executable / floor
//   raw, 1             81k-115k     2,100    650-800      0.31-0.36
//   raw, 4             134k-278k    8,300    1,000-1,800  0.11-0.22   (1.5-2.8 x one client)
//   PNG, 1             131k-160k    2,200    760-815      0.34
//   PNG, 4             150k-415k    9,300    870-1,600    0.09-0.17   (1.1-1.9 x one client)
// Every call's drawing is shared, so what a call cost the executable was its RPC work: making
// the reply's msgpack tree of 36,864 floats and writing it. Four clients were held back above
// all by the memory of that work: each reply's float copy in the zone, its tree and a reply
// buffer grown by doubling were large blocks mapped and unmapped per call, so the calls'
// threads met in page faults and the address-space lock. An image's pixels are now written
// straight from its reply record into a reply buffer allocated once at its size. Three runs at
// a load of 5-20 (pairs per second, executable / one client's figure for four):
//   form, clients      before           after
//   raw, 1             630-875          1,490-1,570
//   raw, 4             1,000-1,320      3,640-4,220   (1.2-1.7 x before, 2.3-2.8 x after)
//   PNG, 1             330-610          1,110-1,380
//   PNG, 4             920-1,790        3,460-3,910   (2.2-3.2 x before, 2.7-3.1 x after)
// The floor held 1,800-2,600 (1 client) and 7,900-10,800 (4). What remained in the profile of
// four clients was thread wake-ups, above all the hand-over of each finished reply to the one
// event loop that every RPC worker shared. With each connection on an event loop of its own
// thread (at a load of 1-3):
//   form, clients      executable      executable / floor   four / one client
//   raw, 1             2,290-2,690     0.84-1.10
//   raw, 4             7,730-8,390     0.71-0.92            3.1-3.4 x
//   PNG, 1             2,410-2,580     0.70-1.09
//   PNG, 4             7,660-8,640     0.62-0.76            3.1-3.4 x
// The in-process capture only copies a drawn pair, so no transport of 260 kB per call can reach
// a half of it; the floor is the reference that measures what the executable adds.
//
// The floor then read replies with a decoding C++ client, which measured that client more than
// the transport. With byte clients on both sides, a cached PNG pair cost the executable its
// copies of the frame's pixels, the packing of 36,864 floats per reply and a hand-over of every
// call to a thread of its own (images may wait for a frame) and back. Now the calls of a frame
// share its pixels and a reply sends them from where they lie, the floats put in wire form once
// per frame; an image call whose last call ran short runs on its connection's loop. Measured
// from outside with python3-msgpack byte clients against a plain forked server (PNG pairs a
// second, executable / floor of the same run), before the textured Scene: one client 6,500 /
// 39,700 (0.16) before, 26,200 / 27,600 (0.95) after; four 11,800 / 180,400 (0.065) before,
// 96,300 / 117,200 (0.82) after. With the textured Scene each frame's first call draws for a
// millisecond or more (several on a loaded machine), and at 60 frames a second those draws are
// most of a cached pair's time: at a load of 30-90, this benchmark gave one client 0.33 of the
// floor before and 0.43 after, four 0.06 before and 0.27 after; the calls that found their pair
// drawn took 50 us at the median, the floor's 25-30.
//
// With a Scene of textures, shadows and sky in a default world of houses, trees and a road, the
// PNG of a 256 x 144 frame took 5-7 ms to deflate as one stream at the default level (a flat
// image had taken about 1), and one client had 450-750 pairs per second with PNG at a load of
// 25-30 (the flat renderer's executable, run beside it: 1,610). Such a frame is now deflated in
// four bands side by side (a few bytes more than one stream), at a load of 8-20 (pairs per
// second; the flat renderer's executable in the same minutes):
//   form, clients      executable      floor           flat renderer's executable
//   PNG, 1, one band   1,100-1,220
//   PNG, 1             1,590-2,030     2,760-3,000     2,220-2,370
//   PNG, 4             6,820-7,270     11,800-12,250
// Measured from outside (outside_rpc_figures.py QALT cached N 4, PNG pairs, executable / plain
// server of the same run), with the PNG's bands deflated by libdeflate (zlib for noise), the
// draw's textures reused and the floats put in wire form on the render workers, the two builds
// in turns:
//   load     one client                     four clients
//   19-22    before 0.31-0.46, after 0.46-0.64   before 0.24-0.37, after 0.27-0.41
//            (libdeflate and zlib both on a band that deflated to over a fifth)
//   16-23    before 0.40-0.41, after 0.71-0.83   before 0.33-0.61, after 0.45-0.71
//   10-15    before 0.80,      after 0.95        before 0.58,      after 0.72
// (one deflater a band, chosen by its filtered bytes). Each frame's first call still draws and
// encodes for the others of that frame, which wait for it: at 60 frames a second on a loaded
// machine that wait is most of what keeps four clients under the floor.
// With a small request decoded by the server's own walk and a small reply's bytes kept inline
// (see rpc_round_trip_bench.cc), three runs of outside_rpc_figures.py QALT cached N 4 each, the
// two builds in turns at a load of 13-14 (executable / plain server of the same run):
//   clients   before        after
//   1         0.42-0.67     0.32-0.82
//   4         0.28-0.43     0.41-0.64
// The floor itself moved between 7,700 and 13,100 pairs a second with one client and between
// 34,000 and 50,500 with four; the wait for each frame's first call remains.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/vonrel_registration.h"
#include "bench/app/qalt_rpc_bench_util.h"
#include "bench/support/qalt_process.h"
#include "corelib/api/vehicle_sim_interface.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/runtime/engine.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mprpc/client.h"

namespace qalt {
namespace {

using bench::WireQuery;
using dadizuradu::testing_util::freePort;

std::vector<WireQuery> pairQueries(bool png_scene) {
  return {{"0", 0, false, png_scene}, {"0", 1, true, false}};
}

// As the executable runs without -fps=.
constexpr double kDefaultFrameRate = 60;

// Pairs per second of the in-process capture by (threads, png), for the process ratios.
std::map<std::pair<int64_t, int64_t>, double>& inProcessRates() {
  static std::map<std::pair<int64_t, int64_t>, double> rates;
  return rates;
}
std::map<std::pair<int64_t, int64_t>, double>& processRates() {
  static std::map<std::pair<int64_t, int64_t>, double> rates;
  return rates;
}

// The one world of this process, started on the main thread, which then runs its game loop.
struct World {
  std::unique_ptr<engine::UEngine> engine;
  uint16_t port = 0;
};

World& QaltWorld() {
  static World* world = [] {
    auto* started = new World;
    started->port = freePort(SOCK_STREAM);
    registerVonrelTypes();
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "ApiServerPort": )" +
        std::to_string(started->port) + "}"});
    engine::FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.echo_screen_messages = false;
    config.frame_rate = kDefaultFrameRate;
    started->engine = std::make_unique<engine::UEngine>(config);
    if (!started->engine->Start())
      std::abort();
    started->engine->Tick();
    return started;
  }();
  return *world;
}

const ImageCaptureBase* defaultCapture() {
  ASimModeBase* sim_mode = ASimModeBase::getSimMode();
  if (sim_mode == nullptr || sim_mode->getApiProvider() == nullptr)
    return nullptr;
  VehicleSimInterface* vehicle = sim_mode->getApiProvider()->getVehicleSimApi("");
  return vehicle != nullptr ? vehicle->getImageCapture() : nullptr;
}

// Runs `workers` threads, each repeating `pair` (with its index) until the timed loop has ended,
// while this thread ticks the game loop; reports the pairs finished within the loop per second.
void runPairs(benchmark::State& state, int workers, const std::function<void(int)>& pair) {
  engine::UEngine& engine = *QaltWorld().engine;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> pairs{0};
  std::atomic<int> running{workers};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&, i] {
      try {
        while (!stop.load()) {
          pair(i);
          ++pairs;
        }
      } catch (const std::exception&) {
        failed = true;
      }
      --running;
    });
  }
  const int64_t before = pairs.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) engine.Tick();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t done = pairs.load() - before;
  stop = true;
  // The calls still under way need frames to finish.
  while (running.load() > 0) engine.Tick();
  for (std::thread& thread : threads) thread.join();
  if (failed)
    state.SkipWithError("an image call failed");
  state.counters["pairs_per_s"] = static_cast<double>(done) / seconds;
  state.counters["frames_per_s"] = static_cast<double>(state.iterations()) / seconds;
}

void BM_InProcessPairs(benchmark::State& state) {
  QaltWorld();
  const ImageCaptureBase* capture = defaultCapture();
  if (capture == nullptr) {
    state.SkipWithError("the default vehicle has no image capture");
    return;
  }
  const bool png = state.range(1) != 0;
  const std::vector<ImageQuery> queries = {ImageQuery("0", ImageType::Scene, false, png),
                                           ImageQuery("0", ImageType::DepthPlanar, true, false)};
  runPairs(state, static_cast<int>(state.range(0)), [&](int) {
    std::vector<ImageResult> results;
    capture->captureImageSet(queries, results);
  });
  inProcessRates()[{state.range(0), state.range(1)}] = state.counters["pairs_per_s"];
}
BENCHMARK(BM_InProcessPairs)
    ->ArgNames({"threads", "png"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RpcPairs(benchmark::State& state) {
  const uint16_t port = QaltWorld().port;
  const bool png = state.range(1) != 0;
  const int clients = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<rpc::client>> connections;
  for (int i = 0; i < clients; ++i)
    connections.push_back(std::make_unique<rpc::client>("127.0.0.1", port));
  const std::vector<WireQuery> queries = pairQueries(png);
  runPairs(state, clients, [&](int client) {
    connections[client]->call("simGetImages", queries, std::string(), false);
  });
}
BENCHMARK(BM_RpcPairs)
    ->ArgNames({"clients", "png"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Calls of `request` per second from `clients` threads with a connection each to `port`, each
// reading its replies as bytes, while this thread only keeps time. Throws when a call failed.
double callRate(benchmark::State& state, uint16_t port, int clients, const std::string& request) {
  std::vector<std::unique_ptr<bench::ByteReplyClient>> connections;
  for (int i = 0; i < clients; ++i)
    connections.push_back(std::make_unique<bench::ByteReplyClient>(port, request));
  std::atomic<bool> stop{false};
  std::atomic<int64_t> pairs{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      try {
        while (!stop.load()) {
          connections[i]->call();
          ++pairs;
        }
      } catch (const std::exception&) {
        failed = true;
      }
    });
  }
  const int64_t before = pairs.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(pairs.load() - before) / seconds;
  stop = true;
  for (std::thread& thread : threads) thread.join();
  if (failed)
    throw std::runtime_error("an image call failed");
  return rate;
}

// The "simGetImages" request of a pair, with the message id the byte clients need.
std::string pairRequest(bool png_scene) {
  return bench::request(1, "simGetImages", pairQueries(png_scene), std::string(), false);
}

std::string computerVisionSettings(uint16_t port) {
  return R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "ApiServerPort": )" +
         std::to_string(port) + "}";
}

std::map<std::pair<int64_t, int64_t>, double>& floorRates() {
  static std::map<std::pair<int64_t, int64_t>, double> rates;
  return rates;
}

// The same calls answered by a plain server with the bytes the executable answered one of them
// with (as they came, not decoded and packed again), read by the same byte clients: the
// transport alone.
void BM_TransportFloorPairs(benchmark::State& state) {
  const std::string request = pairRequest(state.range(1) != 0);
  try {
    std::string recorded;
    {
      const uint16_t port = freePort(SOCK_STREAM);
      bench::QaltProcess run(computerVisionSettings(port));
      // The first call enables the kinds; the second is answered as every later one.
      bench::ByteReplyClient client(port, request);
      client.call();
      recorded = client.reply().substr(4);  // past [1, 1, nil,
      run.end();
    }
    bench::ReferenceServer server({{"simGetImages", std::move(recorded)}});
    const double rate = callRate(state, server.port(), static_cast<int>(state.range(0)), request);
    state.counters["pairs_per_s"] = rate;
    floorRates()[{state.range(0), state.range(1)}] = rate;
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_TransportFloorPairs)
    ->ArgNames({"clients", "png"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The Qalt executable at its default frame rate.
void BM_QaltProcessPairs(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const std::string request = pairRequest(state.range(1) != 0);
  double rate = 0;
  try {
    const uint16_t port = freePort(SOCK_STREAM);
    bench::QaltProcess run(computerVisionSettings(port));
    // The first call enables the kinds; the figure is of the calls after it.
    bench::ByteReplyClient(port, request).call();
    rate = callRate(state, port, clients, request);
    run.end();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.counters["pairs_per_s"] = rate;
  const std::pair<int64_t, int64_t> key{state.range(0), state.range(1)};
  processRates()[key] = rate;
  auto ratio = [&](const char* name, const std::map<std::pair<int64_t, int64_t>, double>& rates,
                   std::pair<int64_t, int64_t> at) {
    const auto reference = rates.find(at);
    if (reference != rates.end() && reference->second > 0)
      state.counters[name] = rate / reference->second;
  };
  ratio("ratio_to_in_process", inProcessRates(), key);
  ratio("ratio_to_floor", floorRates(), key);
  if (clients > 1)
    ratio("scale_vs_1_client", processRates(), {1, state.range(1)});
}
BENCHMARK(BM_QaltProcessPairs)
    ->ArgNames({"clients", "png"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
