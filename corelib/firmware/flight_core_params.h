#pragma once

#include <algorithm>
#include <cstdint>

#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/axis_records.h"
#include "corelib/firmware/vehicle_state_type.h"

namespace simple_flight {

// Every parameter of the firmware, with its default. Owned by the vehicle API and read in place
// by every component; gain records and `gains_changed` are also written by the gains setter.
// Position and velocity records are in axis form: index 0 world y, 1 world x, 3 world z.
struct FlightCoreParams {
  // Throttle at which the rotors idle; seeds three defaults below.
  static constexpr float idle_throttle = 0.1f;
  static constexpr float kPi = 3.14159265358979f;

  // What every step reads comes first, then what the remote control reads at each of its reads,
  // then what only building the controllers and the settings read: a step touches two of the
  // record's lines where it touched five.
  uint16_t motor_count = 4;
  uint16_t rc_read_period_ms = 10;
  // Set by the gains setter; cleared by the cascade once it has rebuilt its controllers.
  bool gains_changed = false;
  float min_motor_output = 0.0f;
  float max_motor_output = 1.0f;
  // Below this throttle every motor gets the throttle unmixed.
  float mixer_throttle_floor = idle_throttle * 0.5f;
  float velocity_min_throttle = std::min(idle_throttle * 3.0f, 1.0f);
  // API goal age that makes the vehicle hover, ms.
  uint64_t api_goal_timeout_ms = 60;
  AxisTriple<float> level_rate_gain{2.5f, 2.5f, 2.5f};
  AxisQuad<float> angle_limit{kPi / 5.5f, kPi / 5.5f, kPi, 1.0f};
  // Position-loop output times this is the velocity goal, m/s.
  AxisQuad<float> velocity_limit{6.0f, 6.0f, 0.0f, 6.0f};

  uint16_t rc_channel_count = 12;
  uint16_t rc_mode_switch_channel = 4;
  uint16_t rc_api_switch_channel = 5;
  // Board channel read for axes 0 to 3.
  AxisQuad<uint16_t> rc_axis_channels{0, 3, 1, 2};
  bool rc_allow_api_when_disconnected = false;
  bool rc_allow_api_always = false;
  float rc_rate_mode_threshold = 0.3f;
  float rc_gesture_tolerance = 0.1f;
  uint64_t rc_arm_hold_ms = 100;
  uint64_t rc_disarm_hold_ms = 100;
  uint64_t rc_neutral_hold_ms = 100;
  float rc_min_throttle = idle_throttle * 2.0f / 3.0f;

  AxisQuad<float> rate_kp{0.25f, 0.25f, 0.25f, 1.0f};
  AxisQuad<float> rate_ki;
  AxisQuad<float> rate_kd;
  AxisQuad<float> level_kp{2.5f, 2.5f, 2.5f, 1.0f};
  AxisQuad<float> level_ki;
  AxisQuad<float> level_kd;
  AxisQuad<float> position_kp{0.25f, 0.25f, 0.0f, 0.25f};
  AxisQuad<float> position_ki;
  AxisQuad<float> position_kd;
  AxisQuad<float> velocity_kp{0.2f, 0.2f, 0.0f, 2.0f};
  AxisQuad<float> velocity_ki{0.0f, 0.0f, 0.0f, 2.0f};
  AxisQuad<float> velocity_kd;
  AxisQuad<float> velocity_iterm_discount{1.0f, 1.0f, 1.0f, 0.9999f};
  AxisQuad<float> velocity_output_bias;

  // Takeoff height offset, NED metres (2 m up).
  float takeoff_z = -2.0f;
  AxisModeSet default_goal_mode = AxisModeSet::levelModes();
  // Replaced from the settings; Unknown and Active are refused when the firmware is built.
  VehicleStateType default_vehicle_state = VehicleStateType::Inactive;
  // 0 axis cascade, 1 model-integrating controller.
  int32_t controller_type = 0;
};

}  // namespace simple_flight
