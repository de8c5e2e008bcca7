// One client calling "startRecording" and "stopRecording" in turn, each as soon as the last one
// answered, against the running Qalt (multirotor mode, one drone recording two 16 x 12 images a
// row), while another client times "simGetVehiclePose", which the game thread answers. The same
// client's calls with nothing looping, just before in the same run, are the reference.
//
// Counters: threads_alone and threads_loop, the most threads the process held (read from /proc
// between the timed calls); p50_ms and p99_ms of the timed calls alone and in the loop, and
// p99_ratio, the loop's p99 over the p99 alone; cycles_per_s of the loop. A loop that takes the
// process past kThreadAlarm threads more than alone is cut short there (capped = 1).
//
// Figures on 15 cores at a load of 17-27 (3 runs each):
//   each recording's thread joined the one before it: threads 67 alone, 1,541-1,565 after
//     1,780-1,940 cycles (0.10-0.19 s), where the loop was cut short; p99 19.4-21.3 ms alone,
//     18.1-20.1 ms in that much of the loop (ratio 0.93-1.01)
//   one recording thread, which takes each recording over from the one before: threads 68
//     alone (the recording thread waiting) and 68 through 30,000 cycles at 31.6k-35.4k cycles/s;
//     p99 19.4-19.6 ms alone, 19.5-20.0 ms in the loop (ratio 1.01-1.02)

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/app/qalt_rpc_bench_util.h"
#include "bench/support/qalt_process.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kCycles = 30000;
constexpr int kProbesAlone = 200;
// Far past any sound count, and few enough threads to spare the machine when they pile up.
constexpr int kThreadAlarm = 1500;

// The folder the recordings go to, removed with its content at the end.
struct RecordingFolder {
  RecordingFolder() {
    char pattern[] = "/tmp/qalt_recording_loop_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      throw std::runtime_error("cannot make a folder for the recordings");
    }
    path = pattern;
  }
  ~RecordingFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

std::string settings(const std::string& folder, std::uint16_t port) {
  std::string cameras;
  for (const char* kind :
       {R"("ImageType": 0, "PixelsAsFloat": false)", R"("ImageType": 1, "PixelsAsFloat": true)"}) {
    cameras += std::string(cameras.empty() ? "" : ", ") + R"({"CameraName": "0", )" + kind +
               R"(, "Compress": false, "VehicleName": "SimpleFlight"})";
  }
  return R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ApiServerPort": )" +
         std::to_string(port) +
         R"(, "CameraDefaults": {"CaptureSettings": [{"ImageType": 0, "Width": 16, "Height": 12},
                {"ImageType": 1, "Width": 16, "Height": 12}]},
            "Recording": {"Folder": ")" +
         folder + R"(", "RecordInterval": 0.05, "Cameras": [)" + cameras + "]}}";
}

// True once a recording under `folder` has a row after its header.
bool anyRowRecorded(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream log(entry.path() / "vonrel_rec.txt");
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
      ++lines;
    }
    if (lines >= 2) {
      return true;
    }
  }
  return false;
}

void expectNil(const msgpack::object_handle& reply, const char* what) {
  if (!reply.get().via.array.ptr[2].is_nil()) {
    throw std::runtime_error(std::string(what) + " failed");
  }
}

struct Figures {
  int threads = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

Figures figuresOf(std::vector<double> ms, int threads) {
  Figures f;
  f.threads = threads;
  if (ms.empty()) {
    return f;
  }
  std::sort(ms.begin(), ms.end());
  f.p50_ms = ms[ms.size() / 2];
  f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return f;
}

void BM_RecordingStartStopLoop(benchmark::State& state) {
  RecordingFolder folder;
  const std::uint16_t port = dadizuradu::testing_util::freePort(SOCK_STREAM);
  QaltProcess qalt(settings(folder.path, port), {}, QaltProcess::Output::kDiscard);
  auto prober = LockstepClient::connectWhenListening(port);
  auto looper = LockstepClient::connectWhenListening(port);
  const std::string pose = request(1, "simGetVehiclePose", "");
  const std::string start = request(2, "startRecording");
  const std::string stop = request(3, "stopRecording");
  auto timed_call = [&] {
    const auto begin = Clock::now();
    expectNil(prober->call(pose), "simGetVehiclePose");
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  };

  for (auto _ : state) {
    // One recording with a row of images first, so every thread a recording uses is there.
    expectNil(prober->call(start), "startRecording");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!anyRowRecorded(folder.path)) {
      if (Clock::now() > deadline) {
        throw std::runtime_error("the recording wrote no row");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    expectNil(prober->call(stop), "stopRecording");

    std::vector<double> alone_ms;
    int alone_threads = 0;
    for (int i = 0; i < kProbesAlone; ++i) {
      alone_ms.push_back(timed_call());
      alone_threads = std::max(alone_threads, qalt.threadCount());
    }

    std::atomic<bool> looping{true};
    std::atomic<bool> capped{false};
    std::atomic<bool> failed{false};
    std::atomic<int> cycles{0};
    const auto loop_start = Clock::now();
    std::thread loop([&] {
      try {
        for (int i = 0; i < kCycles; ++i) {
          expectNil(looper->call(start), "startRecording");
          expectNil(looper->call(stop), "stopRecording");
          cycles = i + 1;
          if (i % 10 == 9 && qalt.threadCount() > alone_threads + kThreadAlarm) {
            capped = true;
            break;
          }
        }
      } catch (const std::exception&) {
        failed = true;
      }
      looping = false;
    });
    std::vector<double> loop_ms;
    int loop_threads = 0;
    while (looping) {
      loop_ms.push_back(timed_call());
      loop_threads = std::max(loop_threads, qalt.threadCount());
    }
    loop.join();
    if (failed) {
      state.SkipWithError("a call of the loop failed");
      break;
    }
    const double loop_s = std::chrono::duration<double>(Clock::now() - loop_start).count();
    state.SetIterationTime(loop_s);

    const Figures alone = figuresOf(alone_ms, alone_threads);
    const Figures looped = figuresOf(loop_ms, loop_threads);
    state.counters["threads_alone"] = alone.threads;
    state.counters["threads_loop"] = looped.threads;
    state.counters["p50_ms_alone"] = alone.p50_ms;
    state.counters["p99_ms_alone"] = alone.p99_ms;
    state.counters["p50_ms_loop"] = looped.p50_ms;
    state.counters["p99_ms_loop"] = looped.p99_ms;
    state.counters["p99_ratio"] = alone.p99_ms > 0 ? looped.p99_ms / alone.p99_ms : 0;
    state.counters["cycles"] = cycles.load();
    state.counters["cycles_per_s"] = cycles / loop_s;
    state.counters["capped"] = capped ? 1 : 0;
  }
  qalt.end();
}

BENCHMARK(BM_RecordingStartStopLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qalt::bench
