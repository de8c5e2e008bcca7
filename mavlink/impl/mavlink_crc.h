#ifndef MAVLINK_IMPL_MAVLINK_CRC_H_
#define MAVLINK_IMPL_MAVLINK_CRC_H_

#include <cstddef>
#include <cstdint>

namespace dadizuradu {

constexpr uint16_t kCrcInit = 0xFFFF;

// Folds one byte into a running CRC-16/MCRF4XX (the checksum MAVLink calls X.25). Shift and XOR
// only: the parser calls this once per received byte.
inline void crcAccumulateByte(uint8_t data, uint16_t& crc) {
  uint8_t tmp = data ^ static_cast<uint8_t>(crc & 0xFF);
  tmp ^= static_cast<uint8_t>(tmp << 4);
  crc = static_cast<uint16_t>((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4));
}

// Folds length bytes into the caller's running CRC; a length of 0 leaves it unchanged.
inline void crcAccumulate(uint16_t& crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    crcAccumulateByte(data[i], crc);
  }
}

// CRC-16/MCRF4XX of a byte run, starting from 0xFFFF.
inline uint16_t crcCalculate(const uint8_t* data, size_t length) {
  uint16_t crc = kCrcInit;
  crcAccumulate(crc, data, length);
  return crc;
}

}  // namespace dadizuradu

#endif  // MAVLINK_IMPL_MAVLINK_CRC_H_
