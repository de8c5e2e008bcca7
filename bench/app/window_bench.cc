// What the window costs, on an Xvfb display of this run's own (the benchmark is skipped where
// Xvfb is not installed).
//  - ViewportFrames: the default world in the multirotor mode with its 1280 × 720 window, its game
//    loop at 60 frames per second on this thread for five seconds: the pictures of the world drawn
//    per second (views_per_s) and the frames shown (shown_per_s), beside the renderer's own rate
//    for the same size in this run (the floor: a Scene pass of the same world and size on every
//    core at normal priority, nothing else running), and views_per_s over it (of_renderer).
//  - PhysicsAndRpcWithWindow: the Qalt executable in the multirotor mode with one simple-flight
//    drone, started headless and then with its window, alternately: the simulated seconds per
//    wall second of the drone's state time stamps (real_time_x) and the median round trip of
//    "ping" over one lock-step client, each run's figure beside the headless run's of the same
//    round (window_over_headless; 1 is no cost).
//
// A picture is handed over once a frame, so views_per_s is at most shown_per_s; of_game_loop is
// their ratio (1: a new picture of the world in every frame).
//
// The picture of the world is drawn by workers of its own at the lowest priority, so everything
// else comes first; on a loaded machine it gets fewer pictures, not the physics fewer steps.
// Runs on 15 cores shared with other builds and tests (load 20-40; figures of one run each;
// the last with the window drawn by SDL's software renderer, the others by a software GL):
//   view threads       load  views/s  shown/s  renderer/s  real time x (window / headless)
//   nice 19            22    6.8      59.8     57          1.00017     ping 35.5 / 21.7 us
//   idle class         31    15.6     59.2     60          0.99957     ping 33.4 / 28.7 us
//   idle class         21    59.7     59.7     233         0.99986     ping 52.4 / 57.6 us
//   idle class         38    15.2     59.7     61          1.00009     ping 24.1 / 25.5 us
// The physics keeps real time with the window open; the round trips vary more between runs
// than between headless and windowed. At nice 19 the view's workers still took turns from the
// server's threads; in the idle class they give way at once.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/vonrel_registration.h"
#include "bench/app/qalt_rpc_bench_util.h"
#include "bench/engine/qalt_render_world.h"  // the render benchmarks' view
#include "bench/support/qalt_process.h"
#include "bench/vehicles/vehicle_process_util.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/runtime/engine.h"
#include "engine/window/game_window.h"
#include "mavlink/tests/loopback_test_util.h"

extern char** environ;

namespace qalt::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMeasureS = 5;
constexpr int kRounds = 3;

// An Xvfb for the whole program; its display goes into DISPLAY for the window runs.
class Xvfb {
 public:
  Xvfb() {
    int announce[2];
    if (pipe(announce) != 0)
      return;
    const std::string fd = std::to_string(announce[1]);
    std::vector<std::string> args = {"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                     "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, announce[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(announce[1]);
    std::string number;
    char c = 0;
    while (spawned == 0 && ::read(announce[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(announce[0]);
    if (spawned == 0 && !number.empty())
      name_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Empty when Xvfb could not be started.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

Xvfb& display() {
  static Xvfb xvfb;
  return xvfb;
}

// ---- The viewport's pictures ----------------------------------------------------------------

// The renderer alone: 1280 × 720 Scene passes of the world for `seconds`, per second.
double rendererFramesPerSecond(engine::UWorld& world, double seconds) {
  const engine::FCaptureScene scene = engine::TakeCaptureScene(world);
  const engine::FRenderView view = engine::ViewOf(1280, 720);
  engine::FRHITexture2D texture;
  texture.Resize(view.width, view.height, engine::FLinearColor(0, 0, 0, 1));
  const std::vector<engine::FRenderOutput> outputs = {
      {engine::ESceneCaptureKind::Scene, &texture, nullptr}};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  int frames = 0;
  const auto start = Clock::now();
  while (Clock::now() < end) {
    engine::RenderView(scene.snapshot, view, scene.lighting, outputs, &engine::RenderWorkerPool());
    ++frames;
  }
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ViewportFrames(benchmark::State& state) {
  if (display().name().empty()) {
    state.SkipWithError("Xvfb is not installed (the test set-up installs it)");
    return;
  }
  setenv("DISPLAY", display().name().c_str(), 1);
  registerVonrelTypes();
  const uint16_t port = dadizuradu::testing_util::freePort(SOCK_STREAM);
  platform::setProcessCommandLine(std::vector<std::string>{
      R"(-settings={"SettingsVersion": 1.2, "SimMode": "Multirotor", "ApiServerPort": )" +
      std::to_string(port) + "}"});
  engine::FEngineConfig config;
  config.content_root = QALT_SOURCE_CONTENT_DIR;
  config.echo_screen_messages = false;
  config.frame_rate = 60;
  config.window = engine::FEngineConfig::EWindow::Required;
  config.window_title = "Qalt";
  double views = 0;
  double shown = 0;
  double seconds = 0;
  double floor = 0;
  {
    engine::UEngine engine(config);
    if (!engine.Start()) {
      state.SkipWithError("the default world did not start");
      return;
    }
    engine::FGameWindow& window = *engine.GameWindow();
    // The first pictures, before the clock runs.
    for (int frame = 0; frame < 60; ++frame) engine.Tick();
    for (auto _ : state) {
      const uint64_t views_before = window.ViewsDrawn();
      const uint64_t shown_before = window.FramesPresented();
      const auto start = Clock::now();
      const auto end = start + std::chrono::duration<double>(kMeasureS);
      while (Clock::now() < end) engine.Tick();
      seconds += std::chrono::duration<double>(Clock::now() - start).count();
      views += static_cast<double>(window.ViewsDrawn() - views_before);
      shown += static_cast<double>(window.FramesPresented() - shown_before);
    }
    window.Renderer().WaitIdle();
    floor = rendererFramesPerSecond(*engine.GetWorld(), kMeasureS);
    engine.Shutdown();
  }
  state.counters["views_per_s"] = views / seconds;
  state.counters["shown_per_s"] = shown / seconds;
  state.counters["renderer_per_s"] = floor;
  state.counters["of_renderer"] = views / seconds / floor;
  state.counters["of_game_loop"] = shown > 0 ? views / shown : 0;
}
BENCHMARK(BM_ViewportFrames)->Unit(benchmark::kSecond)->Iterations(1);

// ---- Physics and RPC with the window open ---------------------------------------------------

struct RunFigures {
  double real_time_x = 0;
  double ping_p50_us = 0;
};

RunFigures measureRun(bool windowed) {
  const uint16_t port = dadizuradu::testing_util::freePort(SOCK_STREAM);
  if (windowed)
    setenv("DISPLAY", display().name().c_str(), 1);
  else
    unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  QaltProcess run(withApiServerPort(R"({"SettingsVersion": 1.2, "SimMode": "Multirotor"})", port),
                  {windowed ? "-windowed" : "-headless"}, QaltProcess::Output::kDiscard);
  std::unique_ptr<rpc::client> client = run.connect(port, std::chrono::seconds(60));
  auto stamp = [&client] {
    const msgpack::object_handle reply = client->call("getMultirotorState", "");
    return field(reply.get(), "timestamp").as<uint64_t>() * 1e-9;
  };
  // Past the start, with the window's first pictures drawn.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  RunFigures figures;
  const double sim_start = stamp();
  const double wall_start = wallSeconds();
  auto connection = std::make_unique<LockstepClient>(port);
  const std::string ping = request(1, "ping");
  std::vector<double> round_trips;
  while (wallSeconds() < wall_start + kMeasureS) {
    const auto start = Clock::now();
    connection->call(ping);
    round_trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  figures.real_time_x = (stamp() - sim_start) / (wallSeconds() - wall_start);
  std::nth_element(round_trips.begin(), round_trips.begin() + round_trips.size() / 2,
                   round_trips.end());
  figures.ping_p50_us = round_trips[round_trips.size() / 2];
  connection.reset();
  client.reset();
  run.end();
  return figures;
}

void BM_PhysicsAndRpcWithWindow(benchmark::State& state) {
  if (display().name().empty()) {
    state.SkipWithError("Xvfb is not installed (the test set-up installs it)");
    return;
  }
  RunFigures headless;
  RunFigures windowed;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const RunFigures h = measureRun(false);
      const RunFigures w = measureRun(true);
      headless.real_time_x += h.real_time_x / kRounds;
      headless.ping_p50_us += h.ping_p50_us / kRounds;
      windowed.real_time_x += w.real_time_x / kRounds;
      windowed.ping_p50_us += w.ping_p50_us / kRounds;
    }
  }
  state.counters["headless_real_time_x"] = headless.real_time_x;
  state.counters["window_real_time_x"] = windowed.real_time_x;
  state.counters["real_time_window_over_headless"] = windowed.real_time_x / headless.real_time_x;
  state.counters["headless_ping_p50_us"] = headless.ping_p50_us;
  state.counters["window_ping_p50_us"] = windowed.ping_p50_us;
  state.counters["ping_window_over_headless"] = windowed.ping_p50_us / headless.ping_p50_us;
}
BENCHMARK(BM_PhysicsAndRpcWithWindow)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace qalt::bench
