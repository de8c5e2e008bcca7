#ifndef MAVLINK_IMPL_PARAM_VALUE_CODEC_H_
#define MAVLINK_IMPL_PARAM_VALUE_CODEC_H_

#include <cstdint>

namespace dadizuradu_impl {

// Integer parameters travel byte-wise in the float `param_value` field: these convert between
// a parameter's number and the field's 32 bits by MAV_PARAM_TYPE. Integer conversions
// truncate toward zero and saturate (NaN gives 0); an unknown type carries zero bits and
// decodes as 0.
float encodeParamValue(uint8_t type, float value);
float decodeParamValue(uint8_t type, float raw);

// The bits of a float, for comparisons that must not go through float equality (NaN bit
// patterns of integers, flush-to-zero of small ones).
uint32_t floatBits(float value);
float floatFromBits(uint32_t bits);

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_PARAM_VALUE_CODEC_H_
