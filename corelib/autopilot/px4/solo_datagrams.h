#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corelib/sensors/gps_base.h"
#include "corelib/sensors/imu_base.h"

namespace qalt {

// The Solo firmware's fixed little-endian datagrams: the sensor state we send each step and the
// rotor PWM it sends back.
inline constexpr size_t kSoloSensorDatagramSize = 148;
inline constexpr size_t kSoloRotorDatagramSize = 28;
inline constexpr size_t kSoloRotorCount = 8;
// Ends every sensor datagram; the firmware checks it to tell our datagrams from noise.
inline constexpr uint32_t kSoloSensorMagic = 1280721231;

using SoloSensorDatagram = std::array<uint8_t, kSoloSensorDatagramSize>;

// The sensor datagram for one step: GPS position and velocity, the IMU's acceleration, its
// orientation as Euler angles and its body rates as Euler rates (degrees and degrees/s, yaw also
// in radians), with `time_us` as the time stamp.
SoloSensorDatagram packSoloSensorDatagram(uint64_t time_us, const GpsData& gps, const ImuData& imu);

// The first eight PWM values (µs) of a rotor datagram; false, leaving `pwm` alone, unless the
// datagram is exactly kSoloRotorDatagramSize bytes.
bool unpackSoloRotorDatagram(const std::vector<uint8_t>& bytes,
                             std::array<float, kSoloRotorCount>& pwm);

}  // namespace qalt
