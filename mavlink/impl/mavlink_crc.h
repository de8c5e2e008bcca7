#ifndef MAVLINK_IMPL_MAVLINK_CRC_H_
#define MAVLINK_IMPL_MAVLINK_CRC_H_

#include <cstddef>
#include <cstdint>

namespace dadizuradu {

constexpr uint16_t kCrcInit = 0xFFFF;

// One step of CRC-16/MCRF4XX (the checksum MAVLink calls X.25): the running value (16 bits held
// in 32) with one more byte folded in. Shift and XOR only. Working in 32 bits lets a caller that
// keeps the value in memory between bytes (the parser) avoid slow 16-bit store forwarding.
inline uint32_t crcFoldByte(uint32_t crc, uint8_t data) {
  uint32_t tmp = (data ^ crc) & 0xFF;
  tmp ^= (tmp << 4) & 0xFF;
  return ((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4)) & 0xFFFF;
}

// Folds one byte into a running CRC.
inline void crcAccumulateByte(uint8_t data, uint16_t& crc) {
  crc = static_cast<uint16_t>(crcFoldByte(crc, data));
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
