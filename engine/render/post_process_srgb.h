#pragma once

// The sRGB encoding of a linear value straight to the half a texture keeps, for effects that
// encode every pixel they change.

#include <cstdint>

namespace engine::post_process_internal {

// FFloat16(SrgbEncode(linear)).Encoded for every float, NaN and values outside 0..1 included.
// Where the curve is a power, the half is looked up among the least values that reach each
// half, so no power is taken. Any thread; the first call makes the table (a few milliseconds).
uint16_t SrgbEncodedHalfBits(float linear);

// The same through SrgbEncode and the half's own rounding, as the reference the table keeps to.
uint16_t SrgbEncodedHalfBitsByPower(float linear);

}  // namespace engine::post_process_internal
