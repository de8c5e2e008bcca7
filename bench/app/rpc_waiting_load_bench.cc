// Round trips of calls that do not wait on the simulation ("ping", "simPause" with false,
// "getMultirotorState") from one client of the running Qalt (multirotor mode, one drone) while
// other connections keep twice as many "simContinueForTime(1e6)" calls waiting as the server
// has workers, beside the same calls with nothing else in flight.
//
// Counters: p50_us and p99_us of the round trips; items per second are round trips per second.

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// The server's workers with one vehicle spawned.
constexpr int kWorkers = 1 + 4;

class WaitingLoad;

struct Run {
  Run();
  ~Run();

  std::uint16_t port;
  QaltProcess qalt;
  std::unique_ptr<LockstepClient> client;
  // Made by the first loaded case and kept for the later ones; ended before the run.
  std::unique_ptr<WaitingLoad> load;
};

// Connections holding waiting calls for as long as it lives; a pause ends them.
class WaitingLoad {
 public:
  explicit WaitingLoad(Run& target) : target_(target) {
    const int before = target.qalt.threadCount();
    for (int c = 0; c < 2; ++c) {
      waiters_.push_back(std::make_unique<LockstepClient>(target.port));
      for (int i = 0; i < kWorkers; ++i) {
        waiters_.back()->send(request(static_cast<std::uint32_t>(i), "simContinueForTime", 1e6));
      }
    }
    // Each waiting call runs on a thread of its own: all have started once they are there.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (target.qalt.threadCount() < before + 2 * kWorkers) {
      if (Clock::now() > deadline) {
        throw std::runtime_error("the waiting calls never all started: threads " +
                                 std::to_string(before) + " before, " +
                                 std::to_string(target.qalt.threadCount()) + " now");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~WaitingLoad() {
    target_.client->call(request(1, "simPause", true));
    for (auto& waiter : waiters_) {
      for (int i = 0; i < kWorkers; ++i) {
        waiter->read();
      }
    }
    target_.client->call(request(2, "simPause", false));
  }

 private:
  Run& target_;
  std::vector<std::unique_ptr<LockstepClient>> waiters_;
};

Run::Run()
    : port(dadizuradu::testing_util::freePort(SOCK_STREAM)),
      qalt(R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ApiServerPort": )" +
               std::to_string(port) + "}",
           {}, QaltProcess::Output::kDiscard),
      client(LockstepClient::connectWhenListening(port)) {}

Run::~Run() {
  load.reset();
}

// Ended with the program, which ends its Qalt.
Run& run() {
  static Run shared;
  return shared;
}

// The unloaded cases are registered first: once made, the load stays.
void measure(benchmark::State& state, const std::string& bytes, bool loaded) {
  Run& target = run();
  if (loaded && !target.load) {
    target.load = std::make_unique<WaitingLoad>(target);
  }
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    const msgpack::object_handle reply = target.client->call(bytes);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!reply.get().via.array.ptr[2].is_nil()) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  if (us.empty()) {
    return;
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations());
}

void BM_CallWhileOthersWait(benchmark::State& state, const std::string& bytes) {
  measure(state, bytes, state.range(0) != 0);
}

BENCHMARK_CAPTURE(BM_CallWhileOthersWait, ping, request(3, "ping"))
    ->ArgName("waiting")
    ->Arg(0)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_CallWhileOthersWait, simPause, request(4, "simPause", false))
    ->ArgName("waiting")
    ->Arg(0)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_CallWhileOthersWait, getMultirotorState, request(5, "getMultirotorState", ""))
    ->ArgName("waiting")
    ->Arg(0)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_CallWhileOthersWait, ping, request(3, "ping"))
    ->ArgName("waiting")
    ->Arg(1)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_CallWhileOthersWait, simPause, request(4, "simPause", false))
    ->ArgName("waiting")
    ->Arg(1)
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(BM_CallWhileOthersWait, getMultirotorState, request(5, "getMultirotorState", ""))
    ->ArgName("waiting")
    ->Arg(1)
    ->UseRealTime()
    ->MinTime(0.5);

}  // namespace
}  // namespace qalt::bench
