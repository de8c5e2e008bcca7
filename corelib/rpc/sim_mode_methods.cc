/*
 * Tells which methods belong to one sim mode alone and words a hint for a client that calls one of
 * them in the wrong mode. The note asks for the mode that serves the method, and that search runs
 * over the same lists that are handed out per mode.
 */
#include "corelib/rpc/sim_mode_methods.h"

#include <algorithm>
#include <iterator>

#include "corelib/foundation/settings/sim_mode_names.h"

namespace qalt {
namespace {

// As the multirotor and car servers bind them; a test holds these lists to the servers.
constexpr std::string_view kMultirotorMethods[] = {
    "takeoff",
    "land",
    "goHome",
    "moveByVelocityBodyFrame",
    "moveByVelocityZBodyFrame",
    "moveByMotorPWMs",
    "moveByRollPitchYawZ",
    "moveByRollPitchYawThrottle",
    "moveByRollPitchYawrateThrottle",
    "moveByRollPitchYawrateZ",
    "moveByAngleRatesZ",
    "moveByAngleRatesThrottle",
    "moveByVelocity",
    "moveByVelocityZ",
    "moveOnPath",
    "moveToGPS",
    "moveToPosition",
    "moveToZ",
    "moveByManual",
    "rotateToYaw",
    "rotateByYawRate",
    "hover",
    "setAngleLevelControllerGains",
    "setAngleRateControllerGains",
    "setVelocityControllerGains",
    "setPositionControllerGains",
    "moveByRC",
    "setSafety",
    "getRotorStates",
    "getMultirotorState",
};
// No name may stand in both lists, since simModeServingMethod stops at the first mode that has it.
constexpr std::string_view kCarMethods[] = {"getCarState", "setCarControls", "getCarControls"};

}  // namespace

// The views point at string literals, so they stay valid after the returned vector is gone.
std::vector<std::string_view> simModeMethods(const std::string& sim_mode) {
  if (sim_mode == kSimModeTypeMultirotor) {
    return {std::begin(kMultirotorMethods), std::end(kMultirotorMethods)};
  }
  if (sim_mode == kSimModeTypeCar) {
    return {std::begin(kCarMethods), std::end(kCarMethods)};
  }
  return {};
}

std::string simModeServingMethod(std::string_view method) {
  for (const char* mode : {kSimModeTypeMultirotor, kSimModeTypeCar}) {
    const std::vector<std::string_view> methods = simModeMethods(mode);
    if (std::find(methods.begin(), methods.end(), method) != methods.end()) {
      return mode;
    }
  }
  return "";
}

std::string otherSimModeNote(std::string_view method, const std::string& running_sim_mode) {
  const std::string mode = simModeServingMethod(method);
  // General methods such as "ping" and unknown names give an empty mode and so no note. "takeoff"
  // gives Multirotor: with Car running the text follows, with Multirotor running it does not.
  if (mode.empty() || mode == running_sim_mode) {
    return "";
  }
  return "'" + std::string(method) + "' is a method of the " + mode +
         " sim mode, and the sim mode running is " + running_sim_mode +
         " (\"SimMode\" in the settings chooses it).";
}

}  // namespace qalt
