#include "engine/render/float16.h"

#include <algorithm>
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

// The half nearest a finite float by its value, ties to the even encoding, from the halves'
// own values: what a conversion must give, however it is done.
uint16_t NearestHalf(float value) {
  const uint16_t sign = std::signbit(value) ? 0x8000U : 0U;
  const double v = std::fabs(static_cast<double>(value));
  // 65520, halfway between the largest half and the next power of two, rounds to infinity.
  if (v >= 65520.0)
    return sign | 0x7C00U;
  // The largest encoding whose value is at most v, then the nearer of it and the next.
  uint16_t lo = 0, hi = 0x7BFFU;
  while (lo < hi) {
    const auto mid = static_cast<uint16_t>((lo + hi + 1) / 2);
    FFloat16 half;
    half.Encoded = mid;
    if (static_cast<double>(half.GetFloat()) <= v)
      lo = mid;
    else
      hi = static_cast<uint16_t>(mid - 1);
  }
  FFloat16 below, above;
  below.Encoded = lo;
  above.Encoded = static_cast<uint16_t>(lo + 1);
  const double down = v - below.GetFloat();
  const double up = lo == 0x7BFFU ? 65536.0 - v : above.GetFloat() - v;
  const bool round_up = up < down || (up == down && (lo & 1U) != 0U);
  return sign | (round_up ? static_cast<uint16_t>(lo + 1) : lo);
}

TEST(FFloat16, EveryFloatRoundsToTheNearestHalfTiesToEven) {
  // Every exponent from below the smallest subnormal half to beyond the largest half, each
  // with every pattern of the mantissa bits a half keeps and the dropped bits just below, at and
  // just above a tie and at their ends, of both signs.
  const uint32_t dropped[] = {0x0U, 0x1U, 0xFFFU, 0x1000U, 0x1001U, 0x1FFFU};
  for (uint32_t exponent = 127 - 26; exponent <= 127 + 17; ++exponent) {
    for (uint32_t kept = 0; kept < 0x400U; ++kept) {
      for (uint32_t low : dropped) {
        for (uint32_t sign : {0U, 0x80000000U}) {
          // For subnormal halves the tie sits higher: shift the pattern down with them.
          const uint32_t shift = exponent < 127 - 14 ? 127 - 14 - exponent : 0;
          const uint32_t mantissa = ((kept << 13 | low) >> std::min(shift, 23U)) & 0x7FFFFFU;
          const float value = FloatFromBits(sign | exponent << 23 | mantissa);
          ASSERT_EQ(FFloat16(value).Encoded, NearestHalf(value))
              << std::hexfloat << value << std::hex << " bits 0x" << FloatBits(value);
        }
      }
    }
  }
  // And a spread of floats over the whole range.
  for (uint64_t bits = 0; bits < 0x100000000ULL; bits += 0x10001ULL * 7) {
    const float value = FloatFromBits(static_cast<uint32_t>(bits));
    if (std::isfinite(value)) {
      ASSERT_EQ(FFloat16(value).Encoded, NearestHalf(value)) << std::hexfloat << value;
    }
  }
  EXPECT_EQ(FFloat16(std::numeric_limits<float>::infinity()).Encoded, 0x7C00U);
  EXPECT_EQ(FFloat16(-std::numeric_limits<float>::infinity()).Encoded, 0xFC00U);
  const uint16_t nan = FFloat16(std::numeric_limits<float>::quiet_NaN()).Encoded;
  EXPECT_EQ(nan & 0x7C00U, 0x7C00U);
  EXPECT_NE(nan & 0x3FFU, 0U);
}

}  // namespace
}  // namespace engine
