#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/rc_data.h"
#include "corelib/physics/collision_info.h"
#include "corelib/physics/kinematics.h"

// Value records of the multirotor control API.
namespace qalt {

// The yaw part of a command. With `is_rate` false `yaw_or_rate` is an absolute yaw in degrees
// (NED, clockwise from north); with `is_rate` true a yaw rate in degrees per second. The default,
// a rate of zero, keeps the heading.
struct YawTarget {
  bool is_rate = true;
  float yaw_or_rate = 0;

  YawTarget() = default;
  YawTarget(bool is_rate_in, float yaw_or_rate_in)
      : is_rate(is_rate_in), yaw_or_rate(yaw_or_rate_in) {}
};

// How the heading relates to the direction of travel. With `ForwardOnly` an absolute yaw is an
// offset from the direction of travel.
enum class DrivetrainKind : int32_t {
  FreeDirection = 0,
  ForwardOnly = 1,
};

// Path-following and safety limits of a flight controller. The first five drive the path
// follower; the safety evaluator reads all seven.
struct MoveLimits {
  float braking_factor = 0;        // s of braking distance per m/s of path speed
  float braking_distance_min = 0;  // m
  float braking_distance_max = 0;  // m
  float braking_speed = 0;         // m/s
  float fast_speed = 0;            // m/s
  float distance_accuracy = 0;     // m
  float obs_clearance = 0;         // m
};

enum class LandedState : int {
  Landed = 0,
  Flying = 1,
};

struct RotorOutput {
  float speed = 0;
  float thrust = 0;
  float torque_scaler = 0;
};

// The latest rotor outputs of a vehicle.
struct RotorStates {
  std::vector<RotorOutput> rotors;
  TimePointNs timestamp = 0;
};

// One snapshot of a multirotor as `getMultirotorState` assembles it. `collision` stays at its
// default there; the simulation side fills it.
struct MultirotorState {
  CollisionInfo collision;
  BodyKinematics kinematics_estimated;
  GeoPoint gps_location;
  TimePointNs timestamp = 0;
  LandedState landed_state = LandedState::Landed;
  RCData rc_data;
  bool ready = false;
  std::string ready_message;
  bool can_arm = false;
};

}  // namespace qalt
