#pragma once

#include <cstdint>

namespace engine {
namespace internal {

// Maps a device value in dev_min … dev_max linearly onto min … max (rounded to the nearest);
// a device range of one value reads as the middle.
int32_t ScaleJoystickAxis(int32_t value, int32_t dev_min, int32_t dev_max, int32_t min,
                          int32_t max);

// A hat's two axes (-1, 0, 1 each; y -1 is up) in hundredths of a degree clockwise from up, or
// kJoystickPovCentred at rest.
uint32_t HatToPov(int32_t x, int32_t y);

// A magnitude on the reader's 10000 scale as a force-feedback level of the event interface
// (full scale 32767), truncated toward zero.
int16_t ForceFeedbackLevel(int32_t magnitude);

}  // namespace internal
}  // namespace engine
