#pragma once

#include <string>

#include "Source/Input/joystick_device_reader.h"

namespace qalt {

// The stick values of a remote-control record, and the raw fields they select as an rc_axis.
enum class JoystickAxisType : int {
  Auto = 0,
  LeftStickX = 1,   // x
  LeftStickY = 2,   // y
  LeftStickZ = 3,   // z
  RightStickX = 4,  // rx
  RightStickY = 5,  // ry
  RightStickZ = 6,  // rz
};

// How one stick value is made: rc_axis 0 picks the raw axis by the vendor's table, 1 … 6 picks
// it directly; min_value and max_value are the raw values giving -1 and +1; direction 0 reverses
// by the vendor's rule, 1 keeps, 2 reverses.
struct JoystickAxisMap {
  int rc_axis = 0;
  float min_value = -1000;
  float max_value = 1000;
  int direction = 0;
};

// The raw field the map selects for the axis type. Throws std::invalid_argument
// "Unsupported axis_type in getMappedValue" or "Unsupported rc_axis in getMappedValue".
float getMappedValue(JoystickAxisType axis_type, const JoystickAxisMap& map,
                     const JoystickReading& reading, const std::string& vendor);

// The stick value, -1 … 1 for raw values within the map's range. Throws what getMappedValue
// throws, and std::invalid_argument "Unsupported map.direction in getAxisValue" or
// "Unsupported map range in getAxisValue" (min_value equal to max_value).
float getAxisValue(JoystickAxisType axis_type, const JoystickAxisMap& map,
                   const JoystickReading& reading, const std::string& vendor);

}  // namespace qalt
