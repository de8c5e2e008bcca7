#include "engine/render/float16.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace engine {
namespace {

struct HalfCase {
  const char* name;
  float in;
  float out;
};

TEST(FFloat16, GetFloatKeepsNumbersAndClampsInfinityAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float smallest_subnormal = std::ldexp(1.0F, -24);
  const HalfCase cases[] = {
      {"one", 1.0F, 1.0F},
      {"largest half", 65504.0F, 65504.0F},
      {"beyond the range", 70000.0F, 65504.0F},
      {"plus infinity", inf, 65504.0F},
      {"minus infinity", -inf, -65504.0F},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 65504.0F},
      {"smallest subnormal", smallest_subnormal, smallest_subnormal},
      {"a larger subnormal", 3 * smallest_subnormal, 3 * smallest_subnormal},
      {"smallest normal", std::ldexp(1.0F, -14), std::ldexp(1.0F, -14)},
      {"tie rounds to even", 1.0F + std::ldexp(1.0F, -11), 1.0F},
      {"above the tie rounds up", 1.0F + 3 * std::ldexp(1.0F, -12), 1.0F + std::ldexp(1.0F, -10)},
      {"half of the smallest subnormal ties to zero", std::ldexp(1.0F, -25), 0.0F},
      {"a depth", 7.5898F, 7.58984375F},
  };
  for (const HalfCase& c : cases) {
    EXPECT_EQ(FFloat16(c.in).GetFloat(), c.out) << c.name;
  }
}

TEST(FFloat16, NegativeZeroKeepsItsSign) {
  const float out = FFloat16(-0.0F).GetFloat();
  EXPECT_EQ(out, 0.0F);
  EXPECT_TRUE(std::signbit(out));
  EXPECT_FALSE(std::signbit(FFloat16(0.0F).GetFloat()));
}

TEST(FFloat16, EveryFiniteHalfSurvivesARoundTrip) {
  for (uint32_t bits = 0; bits < 0x10000U; ++bits) {
    if ((bits & 0x7C00U) == 0x7C00U)
      continue;  // infinities and NaNs read as ±65504 by design
    FFloat16 half;
    half.Encoded = static_cast<uint16_t>(bits);
    EXPECT_EQ(FFloat16(half.GetFloat()).Encoded, bits) << std::hex << bits;
  }
}

}  // namespace
}  // namespace engine
