#ifndef MAVLINK_IMPL_MAVLINK_CRC_H_
#define MAVLINK_IMPL_MAVLINK_CRC_H_

#include <cstddef>
#include <cstdint>

namespace dadizuradu {

constexpr uint16_t kCrcInit = 0xFFFF;

// One step of CRC-16/MCRF4XX (the checksum MAVLink calls X.25): the running 16-bit value, held in
// 32 bits, with one more byte folded in. Shift and XOR only. The usual step
//   t = u ^ ((u << 4) & 0xFF), crc' = (crc >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4)
// with u = (crc ^ data) & 0xFF is expanded so every term comes straight from u, which shortens
// the dependency chain from one byte to the next; and 32-bit storage spares a caller that keeps
// the value in memory between bytes (the parser) the slow 16-bit store forwarding.
inline uint32_t crcFoldByte(uint32_t crc, uint8_t data) {
  const uint32_t u = (data ^ crc) & 0xFF;
  return (crc >> 8) ^ (u << 8) ^ ((u << 12) & 0xF000) ^ (u << 3) ^ ((u << 7) & 0x780) ^ (u >> 4) ^
         (u & 0xF);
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
