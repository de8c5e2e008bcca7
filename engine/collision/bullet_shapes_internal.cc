/*
 * Turns a shape and a scale into one Bullet convex centred on its own origin, plus the offset of
 * that centre in the component's frame. MakeConvexBody filters out unusable input and dispatches
 * to ConvexMaker, which picks a Bullet primitive where the scale keeps the shape's kind and
 * otherwise a hull of scaled surface points. The scale is fully spent at this stage, so
 * ConvexToWorld applies rotation and translation alone.
 */
#include "engine/collision/bullet_shapes_internal.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "engine/collision/eigen_conversions.h"

namespace engine::collision::internal {
namespace {

// The tessellation of a hull that stands in for an unevenly scaled round shape.
constexpr int kHullSegments = 24;
constexpr int kHullRings = 12;

// The tolerance is relative to the larger magnitude, so it suits tiny and huge scales alike; two
// zeros compare equal.
bool Uniform(double a, double b) {
  return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

// Flat shapes and hulls carry no margin, so their surface is where the geometry says.
template <typename T, typename... Args>
std::shared_ptr<const btConvexShape> MakeShape(double margin, Args&&... args) {
  // A negative margin means keep whatever margin Bullet's constructor set; zero or more overrides
  // it.
  auto shape = std::make_shared<T>(std::forward<Args>(args)...);
  if (margin >= 0.0) {
    shape->setMargin(static_cast<btScalar>(margin));
  }
  return shape;
}

// The hull of points on a round shape's surface, each scaled: `point(u, v)` for u, v in 0..1.
template <typename PointOf>
std::shared_ptr<const btConvexShape> MakeHull(const Eigen::Vector3d& scale, PointOf point) {
  auto hull = std::make_shared<btConvexHullShape>();
  // Rings run to v = 1 inclusive, while segments stop before u = 1, which would repeat u = 0: 13 ×
  // 24 = 312 points.
  for (int ring = 0; ring <= kHullRings; ++ring) {
    for (int segment = 0; segment < kHullSegments; ++segment) {
      const Eigen::Vector3d p = point(static_cast<double>(segment) / kHullSegments,
                                      static_cast<double>(ring) / kHullRings);
      // Passing false puts off the bounds update for each point; the recalcLocalAabb call after
      // the loops does it once and has to stay.
      hull->addPoint(ToBullet(scale.cwiseProduct(p)), false);
    }
  }
  hull->recalcLocalAabb();
  hull->setMargin(0);
  return hull;
}

struct ConvexMaker {
  // The size of the scale; a mesh's box centre follows the signed scale.
  Eigen::Vector3d scale;
  Eigen::Vector3d signed_scale;

  ConvexBody operator()(const BoxShape& box) const {
    // The box keeps Bullet's default margin inside its faces; only a very thin box goes without.
    const Eigen::Vector3d half = box.half_extents.cwiseProduct(scale);
    const double margin = half.minCoeff() > 1.0 ? -1.0 : 0.0;
    return {MakeShape<btBoxShape>(margin, ToBullet(half)), Eigen::Vector3d::Zero()};
  }
  ConvexBody operator()(const PlaneShape& plane) const {
    const Eigen::Vector3d half(plane.half_extents.x() * scale.x(),
                               plane.half_extents.y() * scale.y(), 0.0);
    return {MakeShape<btBoxShape>(0.0, ToBullet(half)), Eigen::Vector3d::Zero()};
  }
  // Reduces the mesh to its bounding box. The box overload scales the half extents by magnitude,
  // while the centre takes the sign too: a local centre at x = 10 under a scale of -2 lands at
  // -20.
  ConvexBody operator()(const MeshShape& mesh) const {
    const Eigen::AlignedBox3d local = LocalBounds(mesh);
    BoxShape box{local.sizes() * 0.5};
    ConvexBody body = (*this)(box);
    body.centre = local.center().cwiseProduct(signed_scale);
    return body;
  }
  ConvexBody operator()(const SphereShape& sphere) const {
    if (Uniform(scale.x(), scale.y()) && Uniform(scale.y(), scale.z())) {
      return {MakeShape<btSphereShape>(-1.0, static_cast<btScalar>(sphere.radius * scale.x())),
              Eigen::Vector3d::Zero()};
    }
    // v runs from the +Z pole to the -Z pole. The points lie on the scaled surface, so the
    // flat-faced hull sits slightly inside the true ellipsoid.
    return {MakeHull(scale,
                     [&](double u, double v) -> Eigen::Vector3d {
                       const double azimuth = 2 * M_PI * u;
                       const double polar = M_PI * v;
                       return Eigen::Vector3d(std::sin(polar) * std::cos(azimuth),
                                              std::sin(polar) * std::sin(azimuth),
                                              std::cos(polar)) *
                              sphere.radius;
                     }),
            Eigen::Vector3d::Zero()};
  }
  ConvexBody operator()(const CylinderShape& cylinder) const {
    // Only X and Y must match, since stretching the height along Z leaves the section round.
    if (Uniform(scale.x(), scale.y())) {
      const btVector3 half(static_cast<btScalar>(cylinder.radius * scale.x()),
                           static_cast<btScalar>(cylinder.radius * scale.x()),
                           static_cast<btScalar>(cylinder.half_height * scale.z()));
      return {MakeShape<btCylinderShapeZ>(-1.0, half), Eigen::Vector3d::Zero()};
    }
    return {MakeHull(scale,
                     [&](double u, double v) -> Eigen::Vector3d {
                       const double azimuth = 2 * M_PI * u;
                       // v merely picks an end: rings 0 to 5 repeat the bottom circle and rings 6
                       // to 12 the top one.
                       const double z = v < 0.5 ? -cylinder.half_height : cylinder.half_height;
                       return Eigen::Vector3d(cylinder.radius * std::cos(azimuth),
                                              cylinder.radius * std::sin(azimuth), z);
                     }),
            Eigen::Vector3d::Zero()};
  }
  ConvexBody operator()(const CapsuleShape& capsule) const {
    // half_height includes the round cap: with half_height 90 and radius 30 the straight half is
    // 60, and Bullet gets the full 120 between the cap centres.
    const double straight = capsule.half_height - capsule.radius;
    if (Uniform(scale.x(), scale.y()) && Uniform(scale.y(), scale.z())) {
      return {MakeShape<btCapsuleShapeZ>(-1.0, static_cast<btScalar>(capsule.radius * scale.x()),
                                         static_cast<btScalar>(2 * straight * scale.x())),
              Eigen::Vector3d::Zero()};
    }
    return {MakeHull(scale,
                     [&](double u, double v) -> Eigen::Vector3d {
                       const double azimuth = 2 * M_PI * u;
                       const double polar = M_PI * v;
                       const double offset = polar < M_PI / 2 ? straight : -straight;
                       return Eigen::Vector3d(capsule.radius * std::sin(polar) * std::cos(azimuth),
                                              capsule.radius * std::sin(polar) * std::sin(azimuth),
                                              capsule.radius * std::cos(polar) + offset);
                     }),
            Eigen::Vector3d::Zero()};
  }
};

// Capsules are checked by hand because they do not go to ValidateShape; the constexpr test keeps
// the Shape conversion from being instantiated for them. A half_height equal to the radius passes,
// leaving no straight part.
bool ValidSweepShape(const SweepShape& shape) {
  if (const auto* capsule = std::get_if<CapsuleShape>(&shape)) {
    return std::isfinite(capsule->radius) && std::isfinite(capsule->half_height) &&
           capsule->radius > 0 && capsule->half_height >= capsule->radius;
  }
  try {
    std::visit(
        [](const auto& s) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(s)>, CapsuleShape>) {
            ValidateShape(Shape(s));
          }
        },
        shape);
  } catch (const std::invalid_argument&) {
    return false;
  }
  return true;
}

}  // namespace

ConvexBody MakeConvexBody(const SweepShape& shape, const Eigen::Vector3d& scale) {
  // Magnitudes size the shape, so a mirrored scale of (-2, 1, 1) is built as (2, 1, 1); the signed
  // scale goes along for the mesh centre.
  const Eigen::Vector3d size = scale.cwiseAbs();
  if (!size.allFinite() || size.minCoeff() <= 0.0 || !ValidSweepShape(shape)) {
    return {};
  }
  return std::visit(ConvexMaker{size, scale}, shape);
}

btTransform ConvexToWorld(const ConvexBody& body, const FTransform& transform) {
  // A quaternion off unit length would distort the rotated centre, hence the normalising. An empty
  // body has a zero centre, so the result is then the component's bare rotation and location.
  const Eigen::Quaterniond rotation = ToEigen(transform.Rotation).normalized();
  const Eigen::Vector3d origin = ToEigen(transform.Translation) + rotation * body.centre;
  return btTransform(
      btQuaternion(static_cast<btScalar>(rotation.x()), static_cast<btScalar>(rotation.y()),
                   static_cast<btScalar>(rotation.z()), static_cast<btScalar>(rotation.w())),
      ToBullet(origin));
}

}  // namespace engine::collision::internal
