/*
 * Converts between simulator data and fixed-layout byte datagrams. Packing turns the orientation
 * quaternion into roll, pitch and yaw, turns body rates into rates of those angles, and stores
 * everything at set offsets, low byte first. Unpacking goes the other way for rotor values,
 * reading one 16-bit number per rotor. Neither direction keeps state between calls.
 */
#include "corelib/autopilot/px4/solo_datagrams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qalt {
namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Writes byte by byte so the layout is little-endian whatever the host's order.
void putUint(SoloSensorDatagram& out, size_t offset, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // Low byte first: 0x0102 with size 2 is stored as 02 01.
    out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

void putDouble(SoloSensorDatagram& out, size_t offset, double value) {
  uint64_t bits = 0;
  // Copies the bit pattern; a numeric cast would turn 1.5 into 1.
  std::memcpy(&bits, &value, sizeof(bits));
  putUint(out, offset, bits, sizeof(bits));
}

}  // namespace

SoloSensorDatagram packSoloSensorDatagram(uint64_t time_us, const GpsData& gps,
                                          const ImuData& imu) {
  const double w = imu.orientation.w();
  const double x = imu.orientation.x();
  const double y = imu.orientation.y();
  const double z = imu.orientation.z();
  const double roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
  // Rounding can push the product slightly past 1, where asin would return NaN.
  const double pitch = std::asin(std::clamp(2 * (w * y - x * z), -1.0, 1.0));
  const double yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));

  const double p = imu.angular_velocity.x();
  const double q = imu.angular_velocity.y();
  const double r = imu.angular_velocity.z();
  // This term is shared by the roll and yaw rates. With roll and pitch at zero it equals r, and
  // the three results reduce to p, q and r.
  const double q_r = q * std::sin(roll) + r * std::cos(roll);
  const double roll_rate = p + std::tan(pitch) * q_r;
  const double pitch_rate = q * std::cos(roll) - r * std::sin(roll);
  // Nudged off the vertical so the yaw rate stays finite.
  const double safe_pitch = std::fabs(std::cos(pitch)) < 1e-20 ? pitch + 1e-10 : pitch;
  const double yaw_rate = q_r / std::cos(safe_pitch);

  const Vec3f& velocity = gps.gnss.velocity;
  const double vn = velocity.x();
  const double ve = velocity.y();
  const double vd = velocity.z();

  SoloSensorDatagram out{};
  putUint(out, 0, time_us, 8);
  putDouble(out, 8, gps.gnss.geo_point.latitude);
  putDouble(out, 16, gps.gnss.geo_point.longitude);
  putDouble(out, 24, gps.gnss.geo_point.altitude);
  // Yaw is sent twice, in radians here and in degrees at offset 128.
  putDouble(out, 32, yaw);
  putDouble(out, 40, vn);
  putDouble(out, 48, ve);
  putDouble(out, 56, vd);
  putDouble(out, 64, imu.linear_acceleration.x());
  putDouble(out, 72, imu.linear_acceleration.y());
  putDouble(out, 80, imu.linear_acceleration.z());
  putDouble(out, 88, roll_rate * kRadToDeg);
  putDouble(out, 96, pitch_rate * kRadToDeg);
  putDouble(out, 104, yaw_rate * kRadToDeg);
  putDouble(out, 112, roll * kRadToDeg);
  putDouble(out, 120, pitch * kRadToDeg);
  putDouble(out, 128, yaw * kRadToDeg);
  putDouble(out, 136, std::sqrt(vn * vn + ve * ve + vd * vd));
  // The magic follows 17 doubles and fills bytes 144 to 147.
  putUint(out, 144, kSoloSensorMagic, 4);
  return out;
}

bool unpackSoloRotorDatagram(const std::vector<uint8_t>& bytes,
                             std::array<float, kSoloRotorCount>& pwm) {
  if (bytes.size() != kSoloRotorDatagramSize) {
    // A wrong size is rejected before pwm is touched, so the caller's earlier values survive.
    return false;
  }
  for (size_t i = 0; i < kSoloRotorCount; ++i) {
    // Bytes DC 05 give 220 + 5 * 256 = 1500.
    pwm[i] = static_cast<float>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return true;
}

}  // namespace qalt
