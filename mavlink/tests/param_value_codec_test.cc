#include "mavlink/impl/param_value_codec.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace dadizuradu_impl {
namespace {

TEST(ParamValueCodec, EncodesEachTypeIntoTheBitsTheWireCarries) {
  struct Case {
    uint8_t type;
    float value;
    uint32_t bits;
  };
  const Case cases[] = {
      {1, 200.0f, 0x000000C8u},         // UINT8: low 8 bits of the integer
      {1, 300.0f, 0x0000002Cu},         // cut to 8 bits
      {2, -1.0f, 0x000000FFu},          // INT8 -1, other bits zero
      {2, 2.9f, 0x00000002u},           // truncated toward zero
      {2, -2.9f, 0x000000FEu},          // -2
      {3, 65535.0f, 0x0000FFFFu},       // UINT16
      {4, -2.0f, 0x0000FFFEu},          // INT16 -2
      {5, 4000000000.0f, 4000000000u},  // UINT32 above the int32 range, through 64 bits
      {5, -1.0f, 0xFFFFFFFFu},
      {7, 16777216.0f, 16777216u},            // UINT64
      {6, 5.0f, 5u},                          // INT32
      {6, -1.0f, 0xFFFFFFFFu},                // INT32 whose bits are a NaN
      {6, -8388607.0f, 0xFF800001u},          // ... the other end of that range
      {6, 1.0f, 1u},                          // bits of a denormal
      {6, 3e9f, 0x7FFFFFFFu},                 // saturates instead of overflowing
      {6, std::nanf(""), 0u},                 // NaN has no integer: 0
      {8, -7.0f, static_cast<uint32_t>(-7)},  // INT64
      {9, 1.5f, 0x3FC00000u},                 // REAL32: the float itself
      {10, -0.25f, 0xBE800000u},              // REAL64 travels as a float too
      {0, 5.0f, 0u},                          // unknown types carry nothing
      {11, 5.0f, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatBits(encodeParamValue(c.type, c.value)), c.bits)
        << "type " << int{c.type} << " value " << c.value;
  }
}

TEST(ParamValueCodec, DecodesTheBitsByType) {
  struct Case {
    uint8_t type;
    uint32_t bits;
    float value;
  };
  const Case cases[] = {
      {1, 0xFFFFFF80u, 128.0f},   // low 8 bits unsigned
      {2, 0xFFFFFF80u, -128.0f},  // low 8 bits signed
      {3, 0x0001FFFFu, 65535.0f},      {4, 0x0001FFFFu, -1.0f}, {5, 0xFFFFFFFFu, 4294967295.0f},
      {7, 0x80000000u, 2147483648.0f}, {6, 5u, 5.0f},           {6, 0xFFFFFFFFu, -1.0f},
      {8, 0xFF800001u, -8388607.0f},   {9, 0x3FC00000u, 1.5f},  {10, 0x3FC00000u, 1.5f},
      {0, 0x3FC00000u, 0.0f},          {12, 0x3FC00000u, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeParamValue(c.type, floatFromBits(c.bits)), c.value)
        << "type " << int{c.type} << " bits " << std::hex << c.bits;
  }
  // A REAL32 NaN comes back with its bits.
  EXPECT_EQ(floatBits(decodeParamValue(9, floatFromBits(0x7FC00123u))), 0x7FC00123u);
}

}  // namespace
}  // namespace dadizuradu_impl
