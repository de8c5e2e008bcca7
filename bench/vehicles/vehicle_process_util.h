#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "bench/support/qalt_process.h"
#include "mprpc/client.h"

namespace qalt {
namespace bench {

// A map entry of a msgpack record; throws std::runtime_error when the record lacks `key`.
inline const msgpack::object& field(const msgpack::object& record, const std::string& key) {
  if (record.type == msgpack::type::MAP) {
    for (uint32_t i = 0; i < record.via.map.size; ++i) {
      const msgpack::object_kv& entry = record.via.map.ptr[i];
      if (entry.key.type == msgpack::type::STR && entry.key.as<std::string>() == key)
        return entry.val;
    }
  }
  throw std::runtime_error("the record has no \"" + key + "\"");
}

// Steady-clock seconds.
inline double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::string droneName(int i) {
  return "Drone" + std::to_string(i);
}

// The open ground the drone grid stands on: from 100 m north and 60 m west of the player start,
// thirty drones to a row northwards (90 m), as many rows eastwards as it takes (34 for 1,000),
// clear of the default world's houses, trees, lamps and pad.
constexpr int kGridNorthM = 100;
constexpr int kGridEastM = -60;
constexpr int kGridRows = 30;

// A multirotor run's settings with `drones` simple-flight drones on a 3 m grid on that ground.
inline std::string droneGridSettings(int drones, double clock_speed) {
  std::string vehicles;
  for (int i = 0; i < drones; ++i) {
    if (i > 0)
      vehicles += ", ";
    vehicles += "\"" + droneName(i) + R"(": {"VehicleType": "SimpleFlight", "X": )" +
                std::to_string(kGridNorthM + 3 * (i % kGridRows)) +
                ", \"Y\": " + std::to_string(kGridEastM + 3 * (i / kGridRows)) + ", \"Z\": 0}";
  }
  return R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ClockSpeed": )" +
         std::to_string(clock_speed) + R"(, "Vehicles": {)" + vehicles + "}}";
}

struct DroneState {
  double z = 0;
  uint64_t timestamp = 0;  // simulated nanoseconds
};

inline DroneState readDroneState(rpc::client& client, const std::string& drone) {
  const msgpack::object_handle reply = client.call("getMultirotorState", drone);
  const msgpack::object& state = reply.get();
  DroneState out;
  out.timestamp = field(state, "timestamp").as<uint64_t>();
  out.z = field(field(field(state, "kinematics_estimated"), "position"), "z_val").as<double>();
  return out;
}

// Gives every drone API control and arms it; throws naming one that did not arm.
inline void armAll(rpc::client& client, int drones) {
  for (int i = 0; i < drones; ++i) {
    client.call("enableApiControl", true, droneName(i));
    if (!client.call("armDisarm", true, droneName(i)).get().as<bool>())
      throw std::runtime_error(droneName(i) + " did not arm");
  }
}

// Takes every armed drone off at once (one take-off call each, sent together) and waits, bounded
// by `limit_s` of wall time, for every answer; throws naming a drone whose take-off failed, was
// refused or did not end in time.
inline void takeOffAll(rpc::client& client, int drones, float timeout_s, double limit_s) {
  std::vector<rpc::pending_reply> replies;
  for (int i = 0; i < drones; ++i)
    replies.push_back(client.async_call("takeoff", timeout_s, droneName(i)));
  const double give_up = wallSeconds() + limit_s;
  for (int i = 0; i < drones; ++i) {
    const auto left = std::chrono::duration<double>(std::max(0.0, give_up - wallSeconds()));
    if (!replies[i].wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
      throw std::runtime_error(droneName(i) + " did not finish its take-off in time");
    if (!replies[i].get().get().as<bool>())
      throw std::runtime_error(droneName(i) + "'s take-off ended short");
  }
}

// The cores the run keeps busy over `seconds` of wall time, from its processor time in /proc.
inline double coresBusy(QaltProcess& run, double seconds) {
  const double wall_start = wallSeconds();
  const double cpu_start = run.cpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return (run.cpuSeconds() - cpu_start) / (wallSeconds() - wall_start);
}

}  // namespace bench
}  // namespace qalt
