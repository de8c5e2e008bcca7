// Hovering simple-flight drones in a running Qalt (the multirotor mode of the shipped world, its
// game loop at its default 60 frames per second): the simulated seconds per wall second, read from
// the drones' state time stamps over RPC, beside what the physics alone could do for as many
// drones, measured in this run (one generic quad with its default sensors stepped as fast as it
// goes, one step every 3 ms of simulated time per drone). Counters: real_time_x is the simulated
// seconds per wall second; of_clock_speed its share of the clock speed asked for; physics_alone_x
// the physics alone's multiple of real time for that many drones; of_physics_alone the first over
// the last, capped by the clock speed. Every wait is bounded; a drone that does not take off or
// hover in time ends the case with an error that says which.
//
// Where the time went (perf of a 50-drone run at ClockSpeed 1 before the change, on this
// machine: 0.70 x real time, 1.3 cores): the game thread used a whole core and could not keep its
// frame rate. Every pawn's swept move committed the scene, building a new snapshot (Embree's
// top-level build over every instance, a new shape tree, the allocations of both: about 10 % of
// the samples in Embree and 18 % in malloc and free), once per vehicle per frame, so the work
// grew with the square of the drones; the physics thread waited on each adapter's lock, which
// the game thread held through those moves (futex waits), a late step was never made up, and
// between steps the runner yielded through each 3 ms period (a fifth of all samples in
// sched_yield).
// Where it goes now (the same run: 1.0 x real time, 0.6 cores): the game thread about 70 % of
// the samples, most of it the drones' component transforms (UpdateComponentToWorld and its
// quaternion work for their cameras and rotors, about a quarter of all samples) and the cameras'
// capture bookkeeping; Embree under 1 %, the swept moves about 1 % (they meet the staged scene
// through a shape tree the scene moves leaf by leaf; the world commits once per frame); the
// physics thread about 30 % (sensors, rigid bodies, simple-flight), on a fixed schedule that
// makes up late steps, asleep between them; the pawns move outside the adapters' locks.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/qalt_process.h"
#include "bench/vehicles/vehicle_process_util.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/multirotor_frames.h"
#include "corelib/physics/tests/multirotor_test_support.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt {
namespace {

using bench::field;
using bench::freeTcpPort;
using bench::QaltProcess;
using bench::wallSeconds;
using bench::withApiServerPort;

constexpr double kPhysicsStepS = 0.003;
constexpr double kMeasureWallS = 5;
// Simulated seconds a take-off may take, and wall seconds for every take-off together.
constexpr float kTakeoffTimeoutS = 20;
constexpr double kTakeoffWallS = 90;
// Take-offs refused (a drone not yet at rest) are asked again at most this often.
constexpr int kTakeoffTries = 3;
// A hovering drone is this far up (NED z, metres) at least; one below the ground fell through.
constexpr double kHoverZ = -1;
constexpr double kBelowGroundZ = 5;

std::string droneName(int i) {
  return "Drone" + std::to_string(i);
}

// Drones on a 3 m grid on open ground south of the player start, ten to a row.
std::string droneSettings(int drones, double clock_speed) {
  std::string vehicles;
  for (int i = 0; i < drones; ++i) {
    if (i > 0)
      vehicles += ", ";
    vehicles += "\"" + droneName(i) + R"(": {"VehicleType": "SimpleFlight", "X": )" +
                std::to_string(-20 - 3 * (i % 10)) +
                ", \"Y\": " + std::to_string(-6 + 3 * (i / 10)) + ", \"Z\": 0}";
  }
  return R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ClockSpeed": )" +
         std::to_string(clock_speed) + R"(, "Vehicles": {)" + vehicles + "}}";
}

struct DroneState {
  double z = 0;
  uint64_t timestamp = 0;
};

DroneState readState(rpc::client& client, const std::string& drone) {
  const msgpack::object_handle reply = client.call("getMultirotorState", drone);
  const msgpack::object& state = reply.get();
  DroneState out;
  out.timestamp = field(state, "timestamp").as<uint64_t>();
  out.z = field(field(field(state, "kinematics_estimated"), "position"), "z_val").as<double>();
  return out;
}

// Arms every drone and takes them all off at once, each asked again a bounded number of times;
// throws naming the drones that did not.
void takeOffAll(rpc::client& client, int drones) {
  for (int i = 0; i < drones; ++i) {
    client.call("enableApiControl", true, droneName(i));
    if (!client.call("armDisarm", true, droneName(i)).get().as<bool>())
      throw std::runtime_error(droneName(i) + " did not arm");
  }
  std::vector<int> pending(drones);
  for (int i = 0; i < drones; ++i) pending[i] = i;
  std::string failures;
  const double give_up = wallSeconds() + kTakeoffWallS;
  for (int attempt = 1; attempt <= kTakeoffTries && !pending.empty(); ++attempt) {
    std::vector<rpc::pending_reply> replies;
    for (int i : pending)
      replies.push_back(client.async_call("takeoff", kTakeoffTimeoutS, droneName(i)));
    std::vector<int> refused;
    failures.clear();
    for (size_t k = 0; k < replies.size(); ++k) {
      const auto left = std::chrono::duration<double>(std::max(0.0, give_up - wallSeconds()));
      if (!replies[k].wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
        throw std::runtime_error(droneName(pending[k]) + " did not finish its take-off within " +
                                 std::to_string(static_cast<int>(kTakeoffWallS)) + " s");
      }
      try {
        replies[k].get();
      } catch (const std::exception& error) {
        refused.push_back(pending[k]);
        failures += " " + droneName(pending[k]) + ": " + error.what() + ";";
      }
    }
    pending = refused;
    if (!pending.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!pending.empty())
    throw std::runtime_error(std::to_string(pending.size()) + " drones did not take off after " +
                             std::to_string(kTakeoffTries) + " tries:" + failures);
}

// Waits, bounded, until every drone is up; throws naming one that is not (or fell through).
void waitUntilHovering(rpc::client& client, int drones) {
  const double give_up = wallSeconds() + 30;
  for (int i = 0; i < drones; ++i) {
    for (;;) {
      const DroneState state = readState(client, droneName(i));
      if (state.z < kHoverZ)
        break;
      if (state.z > kBelowGroundZ)
        throw std::runtime_error(droneName(i) + " fell through the ground (z " +
                                 std::to_string(state.z) + " m)");
      if (wallSeconds() > give_up)
        throw std::runtime_error(droneName(i) + " is not hovering (z " + std::to_string(state.z) +
                                 " m)");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Wall seconds of one world step of one generic quad with its default sensors, as the world's
// thread runs it.
double physicsStepSeconds() {
  getGlobalClock(std::make_shared<SteppableClock>(kPhysicsStepS));
  VehicleSettings vehicle("Drone1", "simpleflight");
  createDefaultSensorSettings("Multirotor", vehicle.sensors);
  testing::MultirotorRig rig(std::make_unique<testing::TestAirframe>(
                                 setupFrameGenericQuad, std::make_shared<SensorBuilder>()),
                             testing::defaultOrigin(), vehicle);
  rig.api.setAll(4, 0.5935f);
  rig.startWorld();
  rig.steps(2000);  // past the sensors' start-up
  constexpr int kSteps = 20000;
  const double start = wallSeconds();
  rig.steps(kSteps);
  const double per_step = (wallSeconds() - start) / kSteps;
  getGlobalClock(std::make_shared<SteppableClock>(kPhysicsStepS));
  return per_step;
}

void BM_HoveringDronesRealTime(benchmark::State& state) {
  const int drones = static_cast<int>(state.range(0));
  const double clock_speed = static_cast<double>(state.range(1));
  const double physics_alone_x = kPhysicsStepS / (drones * physicsStepSeconds());
  double real_time_x = 0;
  try {
    const uint16_t port = freeTcpPort();
    QaltProcess run(withApiServerPort(droneSettings(drones, clock_speed), port), {},
                    QaltProcess::Output::kDiscard);
    std::unique_ptr<rpc::client> client = run.connect(port, std::chrono::seconds(60));
    takeOffAll(*client, drones);
    waitUntilHovering(*client, drones);
    const std::string probe = droneName(drones - 1);
    // The probe's time stamp, and the wall time it was read at: the middle of the call.
    const auto stamp = [&](double& wall) {
      const double before = wallSeconds();
      const uint64_t sim = readState(*client, probe).timestamp;
      wall = (before + wallSeconds()) / 2;
      return sim;
    };
    for (auto _ : state) {
      double wall_start = 0;
      double wall_end = 0;
      const uint64_t sim_start = stamp(wall_start);
      std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureWallS));
      const uint64_t sim_end = stamp(wall_end);
      real_time_x = static_cast<double>(sim_end - sim_start) * 1e-9 / (wall_end - wall_start);
    }
    client.reset();
    run.end();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.counters["drones"] = drones;
  state.counters["clock_speed"] = clock_speed;
  state.counters["real_time_x"] = real_time_x;
  state.counters["of_clock_speed"] = real_time_x / clock_speed;
  state.counters["physics_alone_x"] = physics_alone_x;
  state.counters["of_physics_alone"] = real_time_x / std::min(clock_speed, physics_alone_x);
}
BENCHMARK(BM_HoveringDronesRealTime)
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({10, 10})
    ->ArgNames({"drones", "speed"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
