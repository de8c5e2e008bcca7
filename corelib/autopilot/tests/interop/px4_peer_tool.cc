// Test tool for the PX4 interoperability check: one PX4 connector on a loopback UDP link to a
// PX4 that a script plays with an independent MAVLink implementation.
// Usage: px4_peer_tool <PX4's UDP port>
//
// The tool reads one command per line on stdin and answers each with one line "@@" + JSON on
// stdout (the connector's own log lines share stdout); it ends at the end of its input.
//   run       steps the connector on the physics world's runner every millisecond, as the
//             physics thread would
//   step      one step by hand, answered with the sensor outputs that step read
//   status    every status message so far, and the clock
//   pause     pauses the world between two steps, as the simulation's pause does
//   resume    lifts that pause
//   controls  the rotor outputs, the paused flag and the clock
//   stop      stops the runner; answered with every status message

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corelib/autopilot/tests/px4_test_rig.h"

namespace qalt::testing {
namespace {

using nlohmann::json;

constexpr uint64_t kStepPeriodNs = 1000000;

// One write for the whole line, so a log line from another thread never lands inside it.
void report(const json& outcome) {
  std::cout << ("\n@@" + outcome.dump() + "\n") << std::flush;
}

json vec(const Vec3f& v) {
  return json::array({v.x(), v.y(), v.z()});
}

// What one step read from the sensors, for the script to set against the wire.
json sensorOutputs(Px4Rig& rig) {
  const ImuData imu = rig.api->getImuData("");
  const MagnetometerData mag = rig.api->getMagnetometerData("");
  const BarometerData baro = rig.api->getBarometerData("");
  const GpsData gps = rig.api->getGpsData("");
  const DistanceSensorData range = rig.distance.getOutput();
  const Quatf& mount = range.relative_pose.orientation;
  const GnssFix& fix = gps.gnss;
  return {
      {"time_us", rig.clock->nowNanos() / 1000},
      {"acceleration", vec(imu.linear_acceleration)},
      {"angular_velocity", vec(imu.angular_velocity)},
      {"magnetic_field", vec(mag.magnetic_field_body)},
      {"pressure", baro.pressure},
      {"altitude", baro.altitude},
      {"gps",
       {{"valid", gps.is_valid},
        {"time_utc", fix.time_utc},
        {"latitude", fix.geo_point.latitude},
        {"longitude", fix.geo_point.longitude},
        {"altitude", fix.geo_point.altitude},
        {"eph", fix.eph},
        {"epv", fix.epv},
        {"velocity", vec(fix.velocity)},
        {"fix_type", static_cast<int>(fix.fix_type)}}},
      {"range",
       {{"min", range.min_distance},
        {"max", range.max_distance},
        {"distance", range.distance},
        {"quaternion", json::array({mount.w(), mount.x(), mount.y(), mount.z()})}}},
  };
}

int run(uint16_t port) {
  Px4Rig rig(udpSettings(port), true);
  // Moving, so the GPS velocity and course fields carry something.
  BodyKinematics moving;
  moving.position = Vec3f(1, 2, -3);
  moving.linear_velocity = Vec3f(3, -4, 1);
  rig.kinematics.setState(moving);

  PeriodicRunner& runner = rig.world.getRunner();
  std::vector<std::string> lines;
  const auto drained = [&] {
    for (const std::string& line : rig.drain()) {
      lines.push_back(line);
    }
    return json{{"lines", lines}, {"clock_us", rig.clock->nowNanos() / 1000}};
  };
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "run") {
      // Lock-step begins only with an answer that comes back before the next step, so the
      // steps leave a script's round trip time under load.
      rig.startRunner(kStepPeriodNs);
      report({{"ok", true}});
    } else if (command == "step") {
      rig.step();
      report(sensorOutputs(rig));
    } else if (command == "status") {
      report(drained());
    } else if (command == "pause") {
      rig.pauseSimulation();
      report({{"clock_us", rig.clock->nowNanos() / 1000}});
    } else if (command == "resume") {
      rig.resumeSimulation();
      report({{"ok", true}});
    } else if (command == "controls") {
      json outputs = json::array();
      for (unsigned i = 0; i < rig.api->getActuatorCount(); ++i) {
        outputs.push_back(rig.api->getActuation(i));
      }
      report({{"actuation", outputs},
              {"paused", runner.paused.load()},
              {"clock_us", rig.clock->nowNanos() / 1000}});
    } else if (command == "stop") {
      runner.stop();
      report(drained());
    } else {
      report({{"error", "unknown command " + command}});
    }
  }
  return 0;
}

}  // namespace
}  // namespace qalt::testing

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <PX4's UDP port>\n", argv[0]);
    return 2;
  }
  try {
    return qalt::testing::run(static_cast<uint16_t>(std::stoi(argv[1])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "px4 peer tool: %s\n", e.what());
    return 1;
  }
}
