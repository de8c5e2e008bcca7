#include "engine/core/quat.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;
}  // namespace

FQuat FQuat::FromAxisAngle(const FVector& axis, float angle_rad) {
  const float s = std::sin(angle_rad * 0.5f);
  return {axis.X * s, axis.Y * s, axis.Z * s, std::cos(angle_rad * 0.5f)};
}

FQuat FQuat::operator*(const FQuat& o) const {
  return {W * o.X + X * o.W + Y * o.Z - Z * o.Y, W * o.Y - X * o.Z + Y * o.W + Z * o.X,
          W * o.Z + X * o.Y - Y * o.X + Z * o.W, W * o.W - X * o.X - Y * o.Y - Z * o.Z};
}

FVector FQuat::RotateVector(const FVector& v) const {
  // v' = v + 2w (q x v) + 2 q x (q x v), with q the vector part.
  const FVector q(X, Y, Z);
  const FVector t = q.Cross(v) * 2.0f;
  return v + t * W + q.Cross(t);
}

FVector FQuat::UnrotateVector(const FVector& v) const {
  return Inverse().RotateVector(v);
}

float FQuat::Size() const {
  return std::sqrt(X * X + Y * Y + Z * Z + W * W);
}

FQuat FQuat::GetNormalized() const {
  const float size = Size();
  if (!(size > 0.0f))
    return Identity();
  return {X / size, Y / size, Z / size, W / size};
}

FRotator FQuat::Rotator() const {
  // In the right-handed frame with y and z mirrored, (-x, -y, z, w) is the usual
  // roll-pitch-yaw quaternion; extract those angles from it.
  const double x = -X, y = -Y, z = Z, w = W;
  const double sin_pitch = 2.0 * (w * y - x * z);
  double roll, pitch, yaw;
  if (std::fabs(sin_pitch) > 0.9999995) {
    // Looking straight up or down: only yaw - roll is defined; keep roll at zero.
    pitch = std::copysign(90.0, sin_pitch);
    roll = 0.0;
    yaw = 2.0 * std::atan2(z, w) * kRadToDeg;
  } else {
    pitch = std::asin(std::clamp(sin_pitch, -1.0, 1.0)) * kRadToDeg;
    roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y)) * kRadToDeg;
    yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) * kRadToDeg;
  }
  return FRotator(static_cast<float>(pitch), FRotator::NormalizeAxis(static_cast<float>(yaw)),
                  static_cast<float>(roll));
}

bool FQuat::ContainsNaN() const {
  return !std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z) || !std::isfinite(W);
}

bool FQuat::Equals(const FQuat& o, float tolerance) const {
  const bool same = std::fabs(X - o.X) <= tolerance && std::fabs(Y - o.Y) <= tolerance &&
                    std::fabs(Z - o.Z) <= tolerance && std::fabs(W - o.W) <= tolerance;
  const bool opposite = std::fabs(X + o.X) <= tolerance && std::fabs(Y + o.Y) <= tolerance &&
                        std::fabs(Z + o.Z) <= tolerance && std::fabs(W + o.W) <= tolerance;
  return same || opposite;
}

}  // namespace engine
