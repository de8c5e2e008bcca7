#include "engine/core/rotator.h"

#include <cmath>
#include <cstdio>

#include "engine/core/quat.h"

namespace engine {
namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
bool IsPositiveZero(float angle) {
  return angle == 0.0f && !std::signbit(angle);
}

}  // namespace

FQuat FRotator::Quaternion() const {
  // The frame is left-handed, so in right-handed coordinate arithmetic a positive pitch turns
  // about -y and a positive roll about -x; yaw turns about +z.
  const FQuat yaw = FQuat::FromAxisAngle(FVector::UpVector(), static_cast<float>(Yaw * kDegToRad));
  // A turn about the vertical alone (a rotor's each frame) skips the sines of the zero angles:
  // the turns they give, composed the same way, are these, bit for bit.
  if (IsPositiveZero(Pitch) && IsPositiveZero(Roll))
    return yaw * FQuat(0.0f, -0.0f, 0.0f, 1.0f) * FQuat(-0.0f, 0.0f, 0.0f, 1.0f);
  const FQuat pitch = FQuat::FromAxisAngle({0, -1, 0}, static_cast<float>(Pitch * kDegToRad));
  const FQuat roll = FQuat::FromAxisAngle({-1, 0, 0}, static_cast<float>(Roll * kDegToRad));
  return yaw * pitch * roll;
}

FVector FRotator::RotateVector(const FVector& v) const {
  return Quaternion().RotateVector(v);
}

FVector FRotator::UnrotateVector(const FVector& v) const {
  return Quaternion().UnrotateVector(v);
}

FVector FRotator::Vector() const {
  return RotateVector(FVector::ForwardVector());
}

float FRotator::NormalizeAxis(float degrees) {
  float a = std::fmod(degrees, 360.0f);
  if (a > 180.0f) {
    a -= 360.0f;
  } else if (a <= -180.0f) {
    a += 360.0f;
  }
  return a;
}

FRotator FRotator::GetNormalized() const {
  return {NormalizeAxis(Pitch), NormalizeAxis(Yaw), NormalizeAxis(Roll)};
}

bool FRotator::ContainsNaN() const {
  return !std::isfinite(Pitch) || !std::isfinite(Yaw) || !std::isfinite(Roll);
}

bool FRotator::Equals(const FRotator& o, float tolerance_deg) const {
  return std::fabs(NormalizeAxis(Pitch - o.Pitch)) <= tolerance_deg &&
         std::fabs(NormalizeAxis(Yaw - o.Yaw)) <= tolerance_deg &&
         std::fabs(NormalizeAxis(Roll - o.Roll)) <= tolerance_deg;
}

std::string FRotator::ToString() const {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "P=%f Y=%f R=%f", Pitch, Yaw, Roll);
  return buffer;
}

}  // namespace engine
