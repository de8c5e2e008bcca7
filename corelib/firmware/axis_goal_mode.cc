/*
 * Compares a whole mode set with one mode and supplies four preset sets. Each preset is a
 * function-local static, built once even when threads race for it, so callers may keep the
 * returned reference.
 */
#include "corelib/firmware/axis_goal_mode.h"

namespace simple_flight {

bool AxisModeSet::isAll(AxisGoalMode mode) const {
  for (unsigned int i = 0; i < 4; ++i) {
    if ((*this)[i] != mode) {
      return false;
    }
  }
  return true;
}

const AxisModeSet& AxisModeSet::levelModes() {
  static const AxisModeSet kModes(AxisGoalMode::AngleLevel, AxisGoalMode::AngleLevel,
                                  AxisGoalMode::AngleRate, AxisGoalMode::Direct);
  return kModes;
}

const AxisModeSet& AxisModeSet::ratesOnlyModes() {
  static const AxisModeSet kModes(AxisGoalMode::AngleRate, AxisGoalMode::AngleRate,
                                  AxisGoalMode::AngleRate, AxisGoalMode::Direct);
  return kModes;
}

const AxisModeSet& AxisModeSet::unsetModes() {
  static const AxisModeSet kModes(AxisGoalMode::Unset, AxisGoalMode::Unset, AxisGoalMode::Unset,
                                  AxisGoalMode::Unset);
  return kModes;
}

const AxisModeSet& AxisModeSet::hoverModes() {
  // In axis order roll, pitch, yaw, throttle: yaw has no world position to hold, so it takes a
  // rate, and a goal of 0 there asks for no turning.
  static const AxisModeSet kModes(AxisGoalMode::WorldPosition, AxisGoalMode::WorldPosition,
                                  AxisGoalMode::AngleRate, AxisGoalMode::WorldPosition);
  return kModes;
}

}  // namespace simple_flight
