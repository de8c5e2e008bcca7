// A multirotor server for the Python client over three vehicles: "rec" logs what reaches its API
// and has an adapter that reports a collision; "drone1" is the fake flight controller, whose
// commands run until done or cancelled on a clock only the client's test methods step, with no
// adapter and no safety evaluator; "car1" has a control API that is not a multirotor's. Prints
// the port, then serves on 127.0.0.1 until its standard input closes.
#include <chrono>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "corelib/api/sim_api_registry.h"
#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/tests/recording_multirotor_api.h"
#include "corelib/rpc/tests/recording_vehicle_api.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt::testing {
namespace {

constexpr float kPeriodSec = 0.02f;

size_t taskEvents(const FakeMultirotorApi& api, const std::string& kind) {
  size_t count = 0;
  for (const std::string& event : api.taskEvents()) {
    count += event == kind ? 1 : 0;
  }
  return count;
}

size_t taskEnds(const FakeMultirotorApi& api) {
  return taskEvents(api, "end");
}

// One control period of the drone's clock, then wait until its running command has sent the
// next command (or, with `or_ended`, until that many commands have ended), so the command loop
// and the clock move in lockstep.
bool stepOnePeriod(FakeMultirotorApi& api, size_t or_ended) {
  const size_t before = api.commandCount();
  api.advance(kPeriodSec);
  return spinUntil([&] {
    return api.commandCount() > before || (or_ended > 0 && taskEnds(api) >= or_ended);
  });
}

class TestServer : public MultirotorRpcLibServer {
 public:
  TestServer(SimApiRegistry* registry, RecordingMultirotorApi* rec, FakeMultirotorApi* drone)
      : MultirotorRpcLibServer(registry, "", 0) {
    rpc::server& server = *holder()->server;
    bindWireMethod(server, "testTakeCalls", [rec] {
      return rec->takeLog();
    });
    // Moves rec between landed (z = 0) and flying (z = -2).
    bindWireMethod(server, "testSetFlying", [rec](bool flying) {
      BodyKinematics kinematics;
      kinematics.position = Vec3f(0, 0, flying ? -2.0f : 0.0f);
      rec->setKinematics(kinematics);
    });
    bindWireMethod(server, "testStoreRotors", [rec] {
      RotorStates states;
      for (int i = 0; i < 4; ++i) {
        RotorOutput output;
        output.speed = 100.0f * (i + 1);
        output.thrust = 2.0f + i;
        output.torque_scaler = i % 2 == 0 ? 0.5f : -0.5f;
        states.rotors.push_back(output);
      }
      states.timestamp = 123456789;
      rec->setRotorStates(states);
    });
    // Forgets the drone's commands and task starts and ends so far.
    bindWireMethod(server, "testClearDrone", [drone] {
      drone->clearRecords();
    });
    // Waits until the drone has started `count` commands since the last clear.
    bindWireMethod(server, "testWaitStarts", [drone](uint32_t count) {
      return spinUntil([&] {
        return taskEvents(*drone, "start") >= count;
      });
    });
    // Waits, without stepping, until `count` commands have ended since the last clear.
    bindWireMethod(server, "testWaitEnded", [drone](uint32_t count) {
      return spinUntil([&] {
        return taskEnds(*drone) >= count;
      });
    });
    bindWireMethod(server, "testStep", [drone](uint32_t periods) {
      for (uint32_t i = 0; i < periods; ++i) {
        if (!stepOnePeriod(*drone, 0)) {
          return false;
        }
      }
      return true;
    });
    // Steps until `count` commands have ended; answers whether they did within the limit.
    bindWireMethod(server, "testStepUntilEnded", [drone](uint32_t count, uint32_t max_periods) {
      for (uint32_t i = 0; i < max_periods && taskEnds(*drone) < count; ++i) {
        stepOnePeriod(*drone, count);
      }
      return taskEnds(*drone) >= count;
    });
    // Seconds of the drone's clock from the first start since the last clear to each end.
    bindWireMethod(server, "testTaskEndTimes", [drone] {
      const std::vector<std::string> events = drone->taskEvents();
      const std::vector<TimePointNs> times = drone->taskEventTimes();
      std::vector<double> ends;
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == "end") {
          ends.push_back(elapsedBetween(times[i], times.front()));
        }
      }
      return ends;
    });
  }
};

}  // namespace
}  // namespace qalt::testing

int main() {
  using namespace qalt;
  using namespace qalt::testing;
  // rec first: each fake installs its clock as the global one, and drone1's must be it.
  RecordingMultirotorApi rec;
  FakeMultirotorApi drone(FakeMultirotorApi::StepMode::kExternal);
  RecordingVehicleApi car;
  RecordingVehicleSimApi rec_adapter("rec", &rec);
  rec_adapter.collision_info.has_collided = true;
  rec_adapter.collision_info.normal = Vec3f(-1, 0, 0);
  rec_adapter.collision_info.impact_point = Vec3f(4.5f, 0, -1);
  rec_adapter.collision_info.position = Vec3f(4, 0, -1);
  rec_adapter.collision_info.penetration_depth = 0.25f;
  rec_adapter.collision_info.time_stamp = 42;
  rec_adapter.collision_info.object_name = "Cube";
  rec_adapter.collision_info.object_id = 7;

  SimApiRegistry registry(nullptr);
  registry.insertVehicleApi("rec", &rec);
  registry.insertVehicleSimApi("rec", &rec_adapter);
  registry.insertVehicleApi("drone1", &drone);
  registry.insertVehicleApi("car1", &car);
  TestServer server(&registry, &rec, &drone);
  server.start(false, 6);
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}
