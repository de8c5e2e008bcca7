#include "engine/render/float16.h"

namespace engine {
namespace {

constexpr float kLargestHalf = 65504.0F;

}  // namespace

void FFloat16::SetOutsideNormals(float value) {
  const uint32_t bits = FloatBits(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000U);
  const uint32_t magnitude = bits & 0x7FFFFFFFU;
  if (magnitude >= 0x7F800000U) {
    // Infinity, or NaN with a quiet mantissa bit so that it stays a NaN.
    Encoded = static_cast<uint16_t>(sign | 0x7C00U | (magnitude > 0x7F800000U ? 0x200U : 0U));
    return;
  }
  const int exponent = static_cast<int>(magnitude >> 23) - 127;
  if (exponent > 15) {
    Encoded = static_cast<uint16_t>(sign | 0x7C00U);
    return;
  }
  uint32_t mantissa = (magnitude & 0x7FFFFFU) | 0x800000U;
  int shift;  // how many low bits of the 24-bit mantissa are dropped
  uint32_t half_exponent;
  if (exponent >= -14) {
    shift = 13;
    half_exponent = static_cast<uint32_t>(exponent + 15);
  } else {
    // Subnormal half: the value is mantissa × 2^-24.
    shift = -exponent - 1;
    half_exponent = 0;
    if (shift > 24) {
      Encoded = sign;
      return;
    }
  }
  const uint32_t kept = mantissa >> shift;
  const uint32_t rest = mantissa & ((1U << shift) - 1U);
  const uint32_t halfway = 1U << (shift - 1);
  uint32_t result = half_exponent == 0 ? kept : ((half_exponent << 10) | (kept & 0x3FFU));
  // Round to nearest even; a carry out of the mantissa moves into the exponent correctly.
  if (rest > halfway || (rest == halfway && (kept & 1U) != 0U))
    ++result;
  Encoded = static_cast<uint16_t>(sign | result);
}

float FFloat16::GetFloat() const {
  const uint32_t sign = static_cast<uint32_t>(Encoded & 0x8000U) << 16;
  const uint32_t exponent = (Encoded >> 10) & 0x1FU;
  uint32_t mantissa = Encoded & 0x3FFU;
  if (exponent == 0x1FU)
    return sign != 0 ? -kLargestHalf : kLargestHalf;
  if (exponent != 0)
    return FloatFromBits(sign | ((exponent + 112U) << 23) | (mantissa << 13));
  if (mantissa == 0)
    return FloatFromBits(sign);
  // Subnormal: normalise the mantissa into a float exponent.
  int float_exponent = 113;
  while ((mantissa & 0x400U) == 0) {
    mantissa <<= 1;
    --float_exponent;
  }
  return FloatFromBits(sign | (static_cast<uint32_t>(float_exponent) << 23) |
                       ((mantissa & 0x3FFU) << 13));
}

}  // namespace engine
