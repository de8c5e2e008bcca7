/*
 * Stateless conversions between the numbers of input devices and the ranges their readers use, for
 * axes, hats and force feedback.
 */
#include <algorithm>
#include <cmath>

#include "engine/input/joystick_driver.h"
#include "engine/input/joystick_scaling_internal.h"

namespace engine {
namespace internal {

int32_t ScaleJoystickAxis(int32_t value, int32_t dev_min, int32_t dev_max, int32_t min,
                          int32_t max) {
  if (dev_max == dev_min)
    return static_cast<int32_t>((static_cast<int64_t>(min) + max) / 2);
  const double t =
      (static_cast<double>(value) - dev_min) / (static_cast<double>(dev_max) - dev_min);
  const double scaled = min + t * (static_cast<double>(max) - min);
  // Rounding comes after the clamp, so a value outside the device range gives an end of the target
  // range. The bounds are sorted because min may be above max, which inverts the axis.
  return static_cast<int32_t>(std::lround(std::clamp(
      scaled, static_cast<double>(std::min(min, max)), static_cast<double>(std::max(min, max)))));
}

uint32_t HatToPov(int32_t x, int32_t y) {
  const int dx = x > 0 ? 1 : (x < 0 ? -1 : 0);
  const int dy = y > 0 ? 1 : (y < 0 ? -1 : 0);
  if (dx == 0 && dy == 0)
    return kJoystickPovCentred;
  // Clockwise from up, in eighths of a turn: index [dy + 1][dx + 1].
  static const uint32_t kAngles[3][3] = {{31500, 0, 4500}, {27000, 0, 9000}, {22500, 18000, 13500}};
  // Right and up, x 1 and y -1, reads row 0, column 2: 4500.
  return kAngles[dy + 1][dx + 1];
}

int16_t ForceFeedbackLevel(int32_t magnitude) {
  const int64_t clamped = std::clamp<int64_t>(magnitude, -10000, 10000);
  return static_cast<int16_t>(clamped * 32767 / 10000);
}

}  // namespace internal
}  // namespace engine
