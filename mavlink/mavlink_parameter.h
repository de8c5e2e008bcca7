#ifndef MAVLINK_MAVLINK_PARAMETER_H_
#define MAVLINK_MAVLINK_PARAMETER_H_

#include <cstdint>
#include <string>

namespace dadizuradu {

// One parameter of a remote autopilot as the parameter protocol carries it. `value` is the
// number itself, already decoded from the wire's bytes for integer types; `type` is the
// MAV_PARAM_TYPE (1 UINT8, 2 INT8, 3 UINT16, 4 INT16, 5 UINT32, 6 INT32, 7 UINT64, 8 INT64,
// 9 REAL32, 10 REAL64).
struct MavLinkParameter {
  std::string name;  // at most 16 characters on the wire
  int32_t index = -1;
  float value = 0;
  uint8_t type = 0;
};

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_PARAMETER_H_
