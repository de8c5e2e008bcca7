#pragma once

#include <string>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// An image-space box: corners in pixels, x right and y down from the top-left.
struct Box2D {
  Vec2f min = Vec2f::Zero();
  Vec2f max = Vec2f::Zero();
};

// A box in the detecting camera's frame.
struct Box3D {
  Vec3f min = Vec3f::Zero();
  Vec3f max = Vec3f::Zero();
};

// One object a camera's detection filter sees: where it is on the globe, where in the image and
// relative to the camera.
struct DetectedObject {
  std::string name;
  GeoPoint geo_point;
  Box2D box2D;
  Box3D box3D;
  Pose3D relative_pose;
};

}  // namespace qalt
