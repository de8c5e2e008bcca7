/*
 * Checks shapes, compares them and computes their boxes, choosing the code by the kind the Shape
 * variant holds. ValidateShape and LocalBounds visit it with a function object that has one
 * overload per kind, so a kind added to the variant does not compile until both handle it.
 * WorldBounds builds on LocalBounds. Nothing is stored between calls, and the bounds functions
 * check nothing themselves: they rely on a shape that would pass ValidateShape, as a mesh shape
 * without mesh would be a null dereference.
 */
#include "engine/collision/shape.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "engine/collision/eigen_conversions.h"

namespace engine::collision {
namespace {

void RequirePositive(double value, const char* what) {
  // Infinity would pass the comparison alone, so finiteness is tested too.
  if (!(std::isfinite(value) && value > 0.0)) {
    std::ostringstream message;
    message << what << " is " << value << "; expected a positive finite size";
    throw std::invalid_argument(message.str());
  }
}

struct ShapeValidator {
  void operator()(const BoxShape& box) const {
    RequirePositive(box.half_extents.x(), "box half extent x");
    RequirePositive(box.half_extents.y(), "box half extent y");
    RequirePositive(box.half_extents.z(), "box half extent z");
  }
  void operator()(const SphereShape& sphere) const {
    RequirePositive(sphere.radius, "sphere radius");
  }
  void operator()(const CylinderShape& cylinder) const {
    RequirePositive(cylinder.radius, "cylinder radius");
    RequirePositive(cylinder.half_height, "cylinder half height");
  }
  void operator()(const PlaneShape& plane) const {
    RequirePositive(plane.half_extents.x(), "plane half extent x");
    RequirePositive(plane.half_extents.y(), "plane half extent y");
  }
  void operator()(const MeshShape& mesh) const {
    if (!mesh.mesh) {
      throw std::invalid_argument("mesh shape has no mesh; expected a loaded triangle mesh");
    }
  }
};

struct LocalBoundsOf {
  Eigen::AlignedBox3d operator()(const BoxShape& box) const {
    return {-box.half_extents, box.half_extents};
  }
  Eigen::AlignedBox3d operator()(const SphereShape& sphere) const {
    return {Eigen::Vector3d::Constant(-sphere.radius), Eigen::Vector3d::Constant(sphere.radius)};
  }
  Eigen::AlignedBox3d operator()(const CylinderShape& cylinder) const {
    const Eigen::Vector3d half(cylinder.radius, cylinder.radius, cylinder.half_height);
    return {-half, half};
  }
  Eigen::AlignedBox3d operator()(const PlaneShape& plane) const {
    // The box has no thickness but is not empty to Eigen, which calls a box empty only when its
    // minimum exceeds its maximum.
    const Eigen::Vector3d half(plane.half_extents.x(), plane.half_extents.y(), 0.0);
    return {-half, half};
  }
  Eigen::AlignedBox3d operator()(const MeshShape& mesh) const {
    return mesh.mesh->bounds().cast<double>();
  }
};

}  // namespace

void ValidateShape(const Shape& shape) {
  std::visit(ShapeValidator{}, shape);
}

bool SameShape(const Shape& a, const Shape& b) {
  // The kinds must agree first, because std::get below throws when b holds another kind than a.
  if (a.index() != b.index()) {
    return false;
  }
  return std::visit(
      [&](const auto& first) {
        using T = std::decay_t<decltype(first)>;
        const T& second = std::get<T>(b);
        if constexpr (std::is_same_v<T, BoxShape>) {
          // Sizes are compared exactly, without a tolerance, so 50 and 50.001 are different
          // shapes.
          return first.half_extents == second.half_extents;
        } else if constexpr (std::is_same_v<T, SphereShape>) {
          return first.radius == second.radius;
        } else if constexpr (std::is_same_v<T, CylinderShape>) {
          return first.radius == second.radius && first.half_height == second.half_height;
        } else if constexpr (std::is_same_v<T, PlaneShape>) {
          return first.half_extents == second.half_extents;
        } else {
          // This compares pointers, not contents: two meshes loaded separately from one file are
          // not the same.
          return first.mesh == second.mesh;
        }
      },
      a);
}

Eigen::AlignedBox3d LocalBounds(const Shape& shape) {
  return std::visit(LocalBoundsOf{}, shape);
}

Eigen::AlignedBox3d WorldBounds(const Shape& shape, const FTransform& transform) {
  const Eigen::AlignedBox3d local = LocalBounds(shape);
  const Eigen::Affine3d to_world = ToAffine(transform);
  // The box starts out empty, so the first corner sets it. An affine transform takes a box's
  // extremes to its corners, hence eight points are enough. The result can be looser than the
  // shape: a sphere of radius 50 turned 45 degrees about z gets about 70.7 in x and y.
  Eigen::AlignedBox3d world;
  for (int corner = 0; corner < 8; ++corner) {
    world.extend(to_world * local.corner(static_cast<Eigen::AlignedBox3d::CornerType>(corner)));
  }
  return world;
}

}  // namespace engine::collision
