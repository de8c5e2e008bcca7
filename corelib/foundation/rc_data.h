#pragma once

#include <cstdint>
#include <string>

#include "corelib/foundation/clock_types.h"

namespace qalt {

// One remote-control reading. The arithmetic touches only the four stick axes (pitch, roll,
// throttle, yaw); the time stamp, the z axes, switches, vendor id and flags stay as they are.
struct RCData {
  TimePointNs timestamp = 0;
  float pitch = 0;
  float roll = 0;
  float throttle = 0;
  float yaw = 0;
  float left_z = 0;
  float right_z = 0;
  uint16_t switches = 0;
  std::string vendor_id;
  bool is_initialized = false;
  bool is_valid = false;

  RCData& operator+=(const RCData& other);
  RCData& operator-=(const RCData& other);
  RCData& operator/=(float divisor);

  // True when the magnitude of any stick axis exceeds the threshold.
  bool isAnyMoreThan(float threshold) const;

  // "RCData[pitch=%f, roll=%f, throttle=%f, yaw=%f]"
  std::string toString() const;
};

}  // namespace qalt
