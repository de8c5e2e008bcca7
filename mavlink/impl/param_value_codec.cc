/*
 * Packs a parameter's number into the 32 bits of a float field and unpacks it again, by parameter
 * type. writeParameter encodes with the type the autopilot reported, and received values are
 * decoded with the type they carry, so both switches must agree on each type.
 */
#include "mavlink/impl/param_value_codec.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace dadizuradu_impl {
namespace {

// Truncation toward zero without the undefined behaviour of an out-of-range conversion.
template <typename Integer>
Integer truncateSaturating(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  // Double holds every float and both 32-bit limits exactly, so the comparisons below do not
  // round.
  const double truncated = std::trunc(static_cast<double>(value));
  if (truncated <= static_cast<double>(std::numeric_limits<Integer>::min())) {
    return std::numeric_limits<Integer>::min();
  }
  // The maximum of a 64-bit integer is not a double; compare against 2^63 instead.
  if (truncated >= -static_cast<double>(std::numeric_limits<Integer>::min())) {
    return std::numeric_limits<Integer>::max();
  }
  return static_cast<Integer>(truncated);
}

}  // namespace

uint32_t floatBits(float value) {
  uint32_t bits = 0;
  // Copying the bytes is the defined way to reinterpret them; a pointer cast would break the
  // aliasing rules.
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float floatFromBits(uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

float encodeParamValue(uint8_t type, float value) {
  uint32_t bits = 0;
  switch (type) {
    case 1:
    case 2:
      // The mask keeps the low byte: -1 as type 2 becomes 0xFF, which decodeParamValue
      // sign-extends back to -1.
      bits = static_cast<uint32_t>(truncateSaturating<int32_t>(value)) & 0xFFu;
      break;
    case 3:
    case 4:
      bits = static_cast<uint32_t>(truncateSaturating<int32_t>(value)) & 0xFFFFu;
      break;
    case 5:
    case 7:
      // Going through 64 bits leaves room above the int32 maximum: 3000000000 becomes 0xB2D05E00
      // instead of being clamped to 2147483647.
      bits = static_cast<uint32_t>(static_cast<uint64_t>(truncateSaturating<int64_t>(value)));
      break;
    case 6:
    case 8:
      bits = static_cast<uint32_t>(truncateSaturating<int32_t>(value));
      break;
    case 9:
    case 10:
      return value;
    default:
      break;
  }
  return floatFromBits(bits);
}

float decodeParamValue(uint8_t type, float raw) {
  const uint32_t bits = floatBits(raw);
  switch (type) {
    case 1:
      return static_cast<float>(static_cast<uint8_t>(bits));
    case 2:
      return static_cast<float>(static_cast<int8_t>(static_cast<uint8_t>(bits)));
    case 3:
      return static_cast<float>(static_cast<uint16_t>(bits));
    case 4:
      return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(bits)));
    case 5:
    case 7:
      // A float has 24 significant bits, so larger integers may round: 16777217 comes back as
      // 16777216.
      return static_cast<float>(bits);
    case 6:
    case 8:
      return static_cast<float>(static_cast<int32_t>(bits));
    case 9:
    case 10:
      return raw;
    default:
      return 0;
  }
}

}  // namespace dadizuradu_impl
