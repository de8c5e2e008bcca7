// Test tool for the vehicle interoperability check: a vehicle of this library on a loopback UDP
// link to a PX4 autopilot that a script plays with an independent MAVLink implementation.
// Usage: mavlink_vehicle_interop_tool <autopilot UDP port>
//
// The tool runs a fixed sequence and reports each outcome as one line "@@" + JSON on stdout
// (the library's own log lines share stdout): the heartbeat, the state the script's telemetry
// built, arm, takeoff, land and return home with their acknowledgements, then offboard control
// with every setpoint form; after "setpoints" it waits for the script's heartbeat in a foreign
// mode to end control, and reports the refused setpoint that follows.

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mavlink/mavlink_connection.h"
#include "mavlink/mavlink_vehicle.h"

namespace dadizuradu {
namespace {

using nlohmann::json;

void report(const json& outcome) {
  std::cout << "\n@@" << outcome.dump() << std::endl;
}

// Polls `done` for up to five seconds.
bool within5s(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void command(const char* name, AsyncResult<bool> result) {
  bool accepted = false;
  const bool answered = result.wait(3000, &accepted);
  report({{"step", "command"}, {"name", name}, {"answered", answered}, {"accepted", accepted}});
}

int run(int port) {
  MavLinkVehicle vehicle(42, 190);
  vehicle.connect(MavLinkConnection::openUdpToRemote("vehicle", "127.0.0.1", "127.0.0.1", port));
  AsyncResult<MavLinkHeartbeat> first = vehicle.waitForHeartbeat();
  vehicle.emitHeartbeat();  // the script learns where the vehicle listens
  MavLinkHeartbeat beat;
  if (!first.wait(5000, &beat)) {
    report({{"step", "heartbeat"}, {"ok", false}});
    return 1;
  }
  // The script answers the heartbeat with home, local position and attitude.
  const bool known = within5s([&] {
    const MavLinkVehicleState s = vehicle.stateSnapshot();
    return s.home_valid && s.local_time != 0 && s.attitude_time != 0;
  });
  const MavLinkVehicleState s = vehicle.stateSnapshot();
  report({{"step", "state"},
          {"known", known},
          {"armed", s.armed},
          {"base_mode", s.base_mode},
          {"home_altitude", s.home_altitude},
          {"home_latitude", s.home_latitude},
          {"local_z", s.local_z},
          {"roll", s.roll},
          {"yaw_rate", s.yaw_rate},
          {"last_received_id", s.last_received_id}});

  command("arm", vehicle.setArmed(true));
  command("takeoff", vehicle.commandTakeoff(-11, 0.5f, 1.25f));
  command("land", vehicle.commandLand(1.5f, 47.5f, 8.5f, 400));
  command("return", vehicle.commandReturnToLaunch());

  vehicle.requestControl();
  vehicle.sendLocalVelocityTarget(1, 2, 3, true, 1.5f);
  vehicle.sendLocalVelocityTarget(1, 2, 3, false, 1.5f);
  vehicle.sendLocalVelocityHoldZ(1, 2, -5, true, 0.5f);
  vehicle.sendLocalVelocityHoldZ(1, 2, -5, false, 0.5f);
  vehicle.sendLocalPositionTarget(4, 5, -6, true, -1);
  vehicle.sendLocalPositionTarget(4, 5, -6, false, -1);
  vehicle.sendGlobalPositionTarget(0.0001f, -8.5f, 488.5f, true, 0.25f);
  vehicle.sendAttitudeTarget(0, 0, 0, 0, 10, 0, 1.5f);
  vehicle.sendAttitudeTarget(20, 30, 40, 5, 0, -5, 0.5f);
  report({{"step", "setpoints"}});

  const bool ended = within5s([&] {
    return !vehicle.isControlRequested();
  });
  std::string refusal;
  try {
    vehicle.sendLocalPositionTarget(0, 0, 0, true, 0);
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  report({{"step", "ended"},
          {"ended", ended},
          {"offboard", vehicle.stateSnapshot().offboard},
          {"refusal", refusal}});
  report({{"step", "done"}});
  vehicle.detachConnection();
  return 0;
}

}  // namespace
}  // namespace dadizuradu

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <autopilot UDP port>\n", argv[0]);
    return 2;
  }
  try {
    return dadizuradu::run(std::stoi(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vehicle tool: %s\n", e.what());
    return 1;
  }
}
