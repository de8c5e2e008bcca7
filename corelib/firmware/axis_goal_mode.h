#pragma once

#include <cstdint>

#include "corelib/firmware/axis_records.h"

namespace simple_flight {

// What the goal value of one axis means.
enum class AxisGoalMode : int32_t {
  Unset = 0,          // no goal; the axis has no controller
  Direct = 1,         // the axis output itself
  AngleLevel = 2,     // attitude angle, rad
  AngleRate = 3,      // angular rate, rad/s
  WorldVelocity = 4,  // velocity along the world axis of the index, m/s (NED)
  WorldPosition = 5,  // position along the world axis of the index, m (NED)
  FixedOutput = 6,    // no goal; the axis output is 0
};

// The goal modes of the four axes.
class AxisModeSet : public AxisQuad<AxisGoalMode> {
 public:
  AxisModeSet() : AxisQuad<AxisGoalMode>() {}
  AxisModeSet(AxisGoalMode m0, AxisGoalMode m1, AxisGoalMode m2, AxisGoalMode m3)
      : AxisQuad<AxisGoalMode>(m0, m1, m2, m3) {}

  bool isAll(AxisGoalMode mode) const;

  // Shared constants, made on first use and never changed.
  // {AngleLevel, AngleLevel, AngleRate, Direct}
  static const AxisModeSet& levelModes();
  // {AngleRate, AngleRate, AngleRate, Direct}
  static const AxisModeSet& ratesOnlyModes();
  // Unset x4
  static const AxisModeSet& unsetModes();
  // {WorldPosition, WorldPosition, AngleRate, WorldPosition}
  static const AxisModeSet& hoverModes();
};

}  // namespace simple_flight
