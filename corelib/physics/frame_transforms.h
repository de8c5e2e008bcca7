#pragma once

#include "corelib/foundation/value_types.h"

namespace qalt {

// v (body frame) rotated by the unit orientation q into the world frame: with u the vector part
// and w the scalar part of q, t = 2 (u x v) and the result is v + w t + u x t. The inverse of
// `worldToBodyFrame`.
Vec3f bodyToWorldFrame(const Vec3f& v, const Quatf& q);

// The world pose of something mounted at `relative` on a body at `reference`: orientation
// reference * relative (normalised unless zero), position reference.position plus the relative
// position rotated by the normalised reference orientation (a zero reference leaves it
// unrotated).
Pose3D composePose(const Pose3D& relative, const Pose3D& reference);

}  // namespace qalt
