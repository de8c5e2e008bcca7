// What one client can do to the others of a running Qalt, each figure beside its reference from
// the same run:
//   BM_CallsWhileAnotherFloods   client B's "simGetVehiclePose" round trips while client A keeps
//       10,000 of the same calls pipelined, beside B's alone (p50_ratio, p99_ratio), and the
//       calls A was answered meanwhile (flood_calls_per_s);
//   BM_AddVehicles               the time of a "simAddVehicle" at 100 vehicles and at the last
//       ones added (add_ms_at_100, add_ms_at_end, their ratio), another client's "ping" p99
//       during the adds beside before them, and how long the run takes to end on SIGTERM with
//       them all; adding up to 910 vehicles, or until an add is refused (vehicles: how many ran;
//       refused: 1 when an add answered false there, the bound);
//   BM_UnreadRequests            the peak resident memory while 8 connections each send ten
//       30 MB requests and read nothing, beside the resident memory before (peak_growth_mb),
//       the server's budget plus one message (limit_mb), what it accepted, and the resident
//       memory once they closed beside before (after_growth_mb).
// QALT_BENCH_EXECUTABLE measures another build of Qalt with the same program.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/app/qalt_rpc_bench_util.h"
#include "bench/support/qalt_process.h"

namespace qalt::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMb = 1024.0 * 1024.0;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * fraction))];
}

std::string settings(const std::string& mode, std::uint16_t port) {
  return R"({"SettingsVersion": 1.2, "SimMode": ")" + mode + R"(", "ApiServerPort": )" +
         std::to_string(port) + "}";
}

// The reply must be an answer, not an error.
void checkAnswered(const msgpack::object_handle& reply, const char* method) {
  if (!reply.get().via.array.ptr[2].is_nil())
    throw std::runtime_error(std::string(method) + " answered an error");
}

std::vector<double> roundTripsMs(LockstepClient& client, const std::string& bytes, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    checkAnswered(client.call(bytes), "the measured call");
    times.push_back(ms(Clock::now() - start));
  }
  return times;
}

// A client that keeps `pipelined` calls sent ahead of the replies it reads, on two threads of
// its own, until it is destroyed.
class Flood {
 public:
  Flood(std::uint16_t port, const std::string& bytes, int pipelined)
      : connection_(std::make_unique<LockstepClient>(port)) {
    sender_ = std::thread([this, bytes, pipelined] {
      try {
        for (int i = 0; i < pipelined && !stop_; ++i) {
          connection_->send(bytes);
          sent_.fetch_add(1);
        }
      } catch (const std::exception&) {
      }
    });
    reader_ = std::thread([this] {
      try {
        while (!stop_) {
          connection_->read();
          answered_.fetch_add(1);
        }
      } catch (const std::exception&) {
      }
    });
  }
  ~Flood() {
    stop_ = true;
    connection_->shutdown();
    sender_.join();
    reader_.join();
  }

  std::uint64_t sent() const { return sent_.load(); }
  std::uint64_t answered() const { return answered_.load(); }

 private:
  std::unique_ptr<LockstepClient> connection_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> answered_{0};
  std::thread sender_;
  std::thread reader_;
};

void BM_CallsWhileAnotherFloods(benchmark::State& state) {
  constexpr int kMeasured = 200;
  constexpr int kPipelined = 10000;
  try {
    for (auto _ : state) {
      const std::uint16_t port = freeTcpPort();
      QaltProcess run(settings("Multirotor", port), {}, QaltProcess::Output::kDiscard);
      auto b = LockstepClient::connectWhenListening(port);
      const std::string pose = request(1, "simGetVehiclePose", "");
      roundTripsMs(*b, pose, 20);  // the method's first calls, before either measure
      const std::vector<double> alone = roundTripsMs(*b, pose, kMeasured);
      std::vector<double> flooded;
      double flood_rate = 0;
      {
        Flood a(port, pose, kPipelined);
        // Under way: more sent than the server answers at once.
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (a.sent() < a.answered() + 1000 && a.sent() < kPipelined) {
          if (Clock::now() > give_up)
            throw std::runtime_error("the flood never got ahead of its replies");
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::uint64_t answered_before = a.answered();
        const auto start = Clock::now();
        flooded = roundTripsMs(*b, pose, kMeasured);
        flood_rate = static_cast<double>(a.answered() - answered_before) /
                     std::chrono::duration<double>(Clock::now() - start).count();
      }
      state.counters["alone_p50_ms"] = percentile(alone, 0.5);
      state.counters["alone_p99_ms"] = percentile(alone, 0.99);
      state.counters["flooded_p50_ms"] = percentile(flooded, 0.5);
      state.counters["flooded_p99_ms"] = percentile(flooded, 0.99);
      state.counters["p50_ratio"] = percentile(flooded, 0.5) / percentile(alone, 0.5);
      state.counters["p99_ratio"] = percentile(flooded, 0.99) / percentile(alone, 0.99);
      state.counters["flood_calls_per_s"] = flood_rate;
      run.end();
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_CallsWhileAnotherFloods)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A pose on a grid 4 m apart, east of the first drone.
std::map<std::string, std::map<std::string, float>> gridPose(int i) {
  return {{"position",
           {{"x_val", 4.0f * static_cast<float>(i % 30)},
            {"y_val", 4.0f * static_cast<float>(i / 30 + 1)},
            {"z_val", 0.0f}}}};
}

// Pings as fast as it is answered on a thread of its own, keeping each round trip's time.
class Pinger {
 public:
  explicit Pinger(std::uint16_t port) : connection_(std::make_unique<LockstepClient>(port)) {
    thread_ = std::thread([this] {
      const std::string ping = request(1, "ping");
      while (!stop_) {
        const auto start = Clock::now();
        connection_->call(ping);
        const double took = ms(Clock::now() - start);
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(took);
      }
    });
  }
  ~Pinger() {
    stop_ = true;
    thread_.join();
  }
  // The round trips since the last take.
  std::vector<double> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> taken;
    taken.swap(times_);
    return taken;
  }

 private:
  std::unique_ptr<LockstepClient> connection_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> times_;
  std::thread thread_;
};

void BM_AddVehicles(benchmark::State& state) {
  const int most = static_cast<int>(state.range(0));
  constexpr int kAround = 10;  // adds measured on each side of 100 and of the last
  try {
    for (auto _ : state) {
      const std::uint16_t port = freeTcpPort();
      auto run = std::make_unique<QaltProcess>(
          settings("Multirotor", port), std::vector<std::string>{}, QaltProcess::Output::kDiscard);
      auto client = LockstepClient::connectWhenListening(port);
      std::vector<double> add_ms(static_cast<std::size_t>(most) + 1, 0.0);
      std::vector<double> ping_before;
      std::vector<double> ping_during;
      // Vehicle 1 is the settings' drone; the n-th add makes n + 1.
      int vehicles = 1;
      bool refused = false;
      {
        Pinger pinger(port);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ping_before = pinger.take();
        for (int count = 2; count <= most; ++count) {
          const std::string add =
              request(static_cast<std::uint32_t>(count), "simAddVehicle",
                      "Added" + std::to_string(count), "SimpleFlight", gridPose(count), "");
          const auto start = Clock::now();
          const msgpack::object_handle reply = client->call(add);
          add_ms[static_cast<std::size_t>(count)] = ms(Clock::now() - start);
          checkAnswered(reply, "simAddVehicle");
          if (!reply.get().via.array.ptr[3].as<bool>()) {
            refused = true;
            break;
          }
          vehicles = count;
        }
        ping_during = pinger.take();
      }
      if (vehicles < 100 + 2 * kAround)
        throw std::runtime_error("simAddVehicle answered false at " + std::to_string(vehicles + 1) +
                                 " vehicles");
      const auto mean_around = [&](int count) {
        double sum = 0;
        for (int c = count - kAround + 1; c <= count + kAround; ++c)
          sum += add_ms[static_cast<std::size_t>(c)];
        return sum / (2 * kAround);
      };
      client.reset();
      const auto ending = Clock::now();
      run->end();
      const double end_ms = ms(Clock::now() - ending);
      state.counters["vehicles"] = vehicles;
      state.counters["refused"] = refused ? 1 : 0;
      state.counters["add_ms_at_100"] = mean_around(100);
      state.counters["add_ms_at_end"] = mean_around(vehicles - kAround);
      state.counters["add_ratio_end_to_100"] = mean_around(vehicles - kAround) / mean_around(100);
      state.counters["ping_p99_ms_before"] = percentile(ping_before, 0.99);
      state.counters["ping_p99_ms_during"] = percentile(ping_during, 0.99);
      state.counters["sigterm_ms"] = end_ms;
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_AddVehicles)
    ->ArgName("most")
    ->Arg(910)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_UnreadRequests(benchmark::State& state) {
  constexpr int kConnections = 8;
  constexpr int kRequests = 10;
  constexpr std::size_t kNameBytes = 30u << 20;
  constexpr double kBudgetMb = 256;
  try {
    for (auto _ : state) {
      const std::uint16_t port = freeTcpPort();
      QaltProcess run(settings("ComputerVision", port), {}, QaltProcess::Output::kDiscard);
      auto client = LockstepClient::connectWhenListening(port);
      const std::string big = request(1, "enableApiControl", true, std::string(kNameBytes, 'n'));
      // The server warmed by one such call, answered and read.
      checkAnswered(client->call(request(2, "ping")), "ping");
      client->call(big);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int64_t base = run.residentBytes();
      run.resetPeakResident();

      std::vector<std::unique_ptr<LockstepClient>> greedy;
      for (int c = 0; c < kConnections; ++c)
        greedy.push_back(std::make_unique<LockstepClient>(port));
      std::atomic<std::uint64_t> sent{0};
      std::vector<std::thread> senders;
      for (auto& connection : greedy) {
        senders.emplace_back([&, target = connection.get()] {
          try {
            for (int i = 0; i < kRequests; ++i) {
              target->send(big);
              sent.fetch_add(big.size());
            }
          } catch (const std::exception&) {
          }
        });
      }
      // Until the server takes no more: everything sent, or nothing more for two seconds.
      std::uint64_t seen = 0;
      auto last_change = Clock::now();
      const std::uint64_t everything =
          static_cast<std::uint64_t>(kConnections) * kRequests * big.size();
      while (sent.load() < everything && Clock::now() - last_change < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (sent.load() != seen) {
          seen = sent.load();
          last_change = Clock::now();
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int64_t peak = run.peakResidentBytes();
      for (auto& connection : greedy) connection->shutdown();
      for (std::thread& sender : senders) sender.join();
      greedy.clear();
      // Until the memory settles after they left.
      int64_t after = run.residentBytes();
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        checkAnswered(client->call(request(3, "ping")), "ping");
        after = run.residentBytes();
      }
      state.counters["base_mb"] = static_cast<double>(base) / kMb;
      state.counters["peak_growth_mb"] = static_cast<double>(peak - base) / kMb;
      state.counters["limit_mb"] = kBudgetMb + static_cast<double>(big.size()) / kMb;
      state.counters["growth_to_limit"] = static_cast<double>(peak - base) / kMb /
                                          (kBudgetMb + static_cast<double>(big.size()) / kMb);
      state.counters["accepted_mb"] = static_cast<double>(sent.load()) / kMb;
      state.counters["after_growth_mb"] = static_cast<double>(after - base) / kMb;
      run.end();
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_UnreadRequests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace qalt::bench
