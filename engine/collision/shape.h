#pragma once

#include <memory>
#include <variant>

#include <Eigen/Geometry>

#include "engine/collision/triangle_mesh.h"
#include "engine/core/transform.h"

namespace engine::collision {

// The geometry of a primitive component in its own frame, engine units. The component's
// transform (scale included) places it in the world.

// A box centred on the origin.
struct BoxShape {
  Eigen::Vector3d half_extents = Eigen::Vector3d::Constant(50.0);
};

// A sphere centred on the origin.
struct SphereShape {
  double radius = 50.0;
};

// A closed cylinder centred on the origin, its axis along local z.
struct CylinderShape {
  double radius = 50.0;
  double half_height = 50.0;
};

// A two-sided rectangle in the local z = 0 plane, its normal along local +z.
struct PlaneShape {
  Eigen::Vector2d half_extents = Eigen::Vector2d::Constant(50.0);
};

// A triangle mesh. Simple collision traces its bounding box, complex collision its triangles.
struct MeshShape {
  std::shared_ptr<const TriangleMesh> mesh;
};

using Shape = std::variant<BoxShape, SphereShape, CylinderShape, PlaneShape, MeshShape>;

// Throws std::invalid_argument for a non-positive or non-finite size or a mesh shape without mesh.
void ValidateShape(const Shape& shape);

// Whether two shapes are of one kind and size (a mesh shape: the same mesh).
bool SameShape(const Shape& a, const Shape& b);

// The shape's box in its own frame.
Eigen::AlignedBox3d LocalBounds(const Shape& shape);

// The world box around the shape placed by `transform` (the transformed corners of its local box).
Eigen::AlignedBox3d WorldBounds(const Shape& shape, const FTransform& transform);

}  // namespace engine::collision
