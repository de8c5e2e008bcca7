#pragma once

#include "corelib/foundation/value_types.h"

// Angle conversion and quaternion helpers. Angles are radians; quaternions rotate the body frame
// into the world (NED) frame.
namespace qalt {

double degreesToRadians(double degrees);

// Euler angles of q (roll about x, pitch about y, yaw about z). At gimbal lock the pitch is
// exactly +-pi/2: its sine is clamped to [-1, 1] so rounding cannot give NaN.
void toEulerAngles(const Quatf& q, float& pitch, float& roll, float& yaw);

// The quaternion of the given Euler angles (inverse of `toEulerAngles` for |pitch| < pi/2).
Quatf toQuaternion(float pitch, float roll, float yaw);

// v rotated by the inverse of q: a world-frame vector expressed in the body frame of q. Without
// assume_unit q is normalised first; a zero q leaves v unchanged.
Vec3f rotateByQuaternion(const Vec3f& v, const Quatf& q, bool assume_unit);

// `rotateByQuaternion` for a unit orientation.
Vec3f worldToBodyFrame(const Vec3f& v, const Quatf& q);

}  // namespace qalt
