/*
 * Checks the pure conversions from raw joystick values to device units at their limits and in
 * between.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/input/joystick_scaling_internal.h"

namespace engine {
namespace {

TEST(EvdevJoystickDriver, ConvertsRangesHatsAndForceLevels) {
  using namespace engine::internal;
  EXPECT_EQ(ScaleJoystickAxis(0, 0, 255, -1000, 1000), -1000);
  EXPECT_EQ(ScaleJoystickAxis(255, 0, 255, -1000, 1000), 1000);
  EXPECT_EQ(ScaleJoystickAxis(-32768, -32768, 32767, -1000, 1000), -1000);
  EXPECT_EQ(ScaleJoystickAxis(300, 0, 255, -1000, 1000), 1000);  // past the range: clamped
  EXPECT_EQ(ScaleJoystickAxis(5, 7, 7, -1000, 1000), 0);

  struct Hat {
    int x, y;
    uint32_t pov;
  };
  // Negative y is up, angles run clockwise in hundredths of a degree, and (0, -127) shows that
  // only the sign counts.
  const Hat hats[] = {{0, 0, 0xFFFFFFFFu}, {0, -1, 0},    {1, -1, 4500},  {1, 0, 9000},
                      {1, 1, 13500},       {0, 1, 18000}, {-1, 1, 22500}, {-1, 0, 27000},
                      {-1, -1, 31500},     {0, -127, 0}};
  for (const Hat& h : hats) EXPECT_EQ(HatToPov(h.x, h.y), h.pov) << h.x << "," << h.y;

  // 800 * 32767 / 10000 is 2621.36 and -2500 gives -8191.75; both drop the fraction towards zero.
  EXPECT_EQ(ForceFeedbackLevel(800), 2621);
  EXPECT_EQ(ForceFeedbackLevel(-2500), -8191);
  EXPECT_EQ(ForceFeedbackLevel(10000), 32767);
  EXPECT_EQ(ForceFeedbackLevel(-10000), -32767);
  EXPECT_EQ(ForceFeedbackLevel(0), 0);
}

}  // namespace
}  // namespace engine
