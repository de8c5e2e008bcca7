/*
 * Turns one raw joystick reading into a stick value, with -1 and 1 at the ends of the configured
 * range. The raw field is chosen first, then scaled to 0..1, flipped if the direction asks for it,
 * and stretched to -1..1. Unsupported settings throw std::invalid_argument.
 */
#include "Source/Input/joystick_axis_map.h"

#include <stdexcept>

namespace qalt {
namespace {

// The two remote-control adapters with built-in axis tables; an empty vendor text counts as
// the first.
const char kAdapterA[] = "VID_0483&PID_5710";
const char kAdapterB[] = "VID_0401&PID_0401";

bool isAdapterA(const std::string& vendor) {
  return vendor.empty() || vendor == kAdapterA;
}

float rawField(int raw_axis, const JoystickReading& r) {
  switch (raw_axis) {
    case 1:
      return static_cast<float>(r.x);
    case 2:
      return static_cast<float>(r.y);
    case 3:
      return static_cast<float>(r.z);
    case 4:
      return static_cast<float>(r.rx);
    case 5:
      return static_cast<float>(r.ry);
    case 6:
      return static_cast<float>(r.rz);
    default:
      throw std::invalid_argument("Unsupported rc_axis in getMappedValue");
  }
}

}  // namespace

float getMappedValue(JoystickAxisType axis_type, const JoystickAxisMap& map,
                     const JoystickReading& reading, const std::string& vendor) {
  const int t = static_cast<int>(axis_type);
  int raw_axis = map.rc_axis;
  // A non-zero rc_axis names the raw field directly and bypasses the tables. With 0 and an empty
  // vendor, LeftStickX (t = 1) reads kTableA[0] = 4, which is rx.
  if (raw_axis == 0) {
    // Index t - 1: LeftStickX, LeftStickY, LeftStickZ, RightStickX, RightStickY, RightStickZ.
    static const int kTableA[] = {4, 1, 5, 2, 3, 6};
    static const int kTableB[] = {5, 1, 4, 2, 3, 6};
    const bool a = isAdapterA(vendor);
    if (a || vendor == kAdapterB) {
      if (t < 1 || t > 6)
        throw std::invalid_argument("Unsupported axis_type in getMappedValue");
      raw_axis = a ? kTableA[t - 1] : kTableB[t - 1];
    } else {
      // Other vendors map straight through; a number outside 1..6 is rejected by rawField.
      raw_axis = t;
    }
  }
  return rawField(raw_axis, reading);
}

float getAxisValue(JoystickAxisType axis_type, const JoystickAxisMap& map,
                   const JoystickReading& reading, const std::string& vendor) {
  const float raw = getMappedValue(axis_type, map, reading, vendor);
  // An empty range would divide by zero below.
  if (map.max_value == map.min_value)
    throw std::invalid_argument("Unsupported map range in getAxisValue");
  // Nothing is clamped: with a range of 1000..2000, raw 1750 gives 0.75 and finally 0.5, while raw
  // 2250 ends at 1.5.
  float n = (raw - map.min_value) / (map.max_value - map.min_value);
  switch (map.direction) {
    case 1:
      break;
    case 2:
      n = 1 - n;
      break;
    // Direction 0 picks the flip by vendor and logical axis, even when rc_axis was set explicitly.
    // The second adapter has no flipped axis.
    case 0: {
      const bool reversed =
          isAdapterA(vendor) ? (axis_type == JoystickAxisType::LeftStickZ ||
                                axis_type == JoystickAxisType::RightStickY)
                             : (vendor != kAdapterB && axis_type == JoystickAxisType::LeftStickY);
      if (reversed)
        n = 1 - n;
      break;
    }
    default:
      throw std::invalid_argument("Unsupported map.direction in getAxisValue");
  }
  return n * 2 - 1;
}

}  // namespace qalt
