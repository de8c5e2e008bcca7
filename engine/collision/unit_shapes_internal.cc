#include "engine/collision/unit_shapes_internal.h"

#include <cmath>
#include <limits>
#include <utility>

namespace engine::collision::internal {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The entry and exit of a convex shape along the ray, with the normal at the entry.
struct Span {
  double enter = -kInfinity;
  double exit = kInfinity;
  Eigen::Vector3d enter_normal = Eigen::Vector3d::Zero();
};

// Narrows `span` by the slab |p[axis]| <= 1; false when the ray misses the slab.
bool ClipBySlab(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, int axis,
                Span* span) {
  if (direction[axis] == 0.0) {
    return std::abs(origin[axis]) <= 1.0;
  }
  double t0 = (-1.0 - origin[axis]) / direction[axis];
  double t1 = (1.0 - origin[axis]) / direction[axis];
  if (t0 > t1) {
    std::swap(t0, t1);
  }
  if (t0 > span->enter) {
    span->enter = t0;
    span->enter_normal = Eigen::Vector3d::Zero();
    span->enter_normal[axis] = direction[axis] > 0.0 ? -1.0 : 1.0;
  }
  span->exit = std::min(span->exit, t1);
  return true;
}

// The roots of a*t^2 + 2*b*t + c = 0 (a > 0); false without real roots.
bool SolveQuadratic(double a, double b, double c, double* t0, double* t1) {
  const double discriminant = b * b - a * c;
  if (discriminant < 0.0) {
    return false;
  }
  // The form that avoids cancellation between -b and the root.
  const double q = -(b + std::copysign(std::sqrt(discriminant), b));
  if (q == 0.0) {
    *t0 = *t1 = 0.0;
    return true;
  }
  *t0 = q / a;
  *t1 = c / q;
  if (*t0 > *t1) {
    std::swap(*t0, *t1);
  }
  return true;
}

// Reports the first point of a convex span inside [t_min, t_max].
bool ReportSpan(const Span& span, double t_min, double t_max, LocalHit* hit) {
  if (span.enter > span.exit || span.exit < t_min || span.enter > t_max) {
    return false;
  }
  if (span.enter >= t_min) {
    hit->t = span.enter;
    hit->normal = span.enter_normal;
    hit->started_inside = false;
  } else {
    hit->t = t_min;
    hit->normal = Eigen::Vector3d::Zero();
    hit->started_inside = true;
  }
  return true;
}

}  // namespace

bool IntersectUnitBox(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double t_min,
                      double t_max, LocalHit* hit) {
  Span span;
  for (int axis = 0; axis < 3; ++axis) {
    if (!ClipBySlab(origin, direction, axis, &span)) {
      return false;
    }
  }
  return ReportSpan(span, t_min, t_max, hit);
}

bool IntersectUnitSphere(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                         double t_min, double t_max, LocalHit* hit) {
  const double a = direction.squaredNorm();
  if (a == 0.0) {
    return false;
  }
  Span span;
  if (!SolveQuadratic(a, origin.dot(direction), origin.squaredNorm() - 1.0, &span.enter,
                      &span.exit)) {
    return false;
  }
  span.enter_normal = origin + span.enter * direction;
  return ReportSpan(span, t_min, t_max, hit);
}

bool IntersectUnitCylinder(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                           double t_min, double t_max, LocalHit* hit) {
  Span span;
  const double a = direction.head<2>().squaredNorm();
  const double c = origin.head<2>().squaredNorm() - 1.0;
  if (a == 0.0) {
    // Parallel to the axis: inside the mantle everywhere or nowhere.
    if (c > 0.0) {
      return false;
    }
  } else {
    if (!SolveQuadratic(a, origin.head<2>().dot(direction.head<2>()), c, &span.enter, &span.exit)) {
      return false;
    }
    const Eigen::Vector3d entry = origin + span.enter * direction;
    span.enter_normal = Eigen::Vector3d(entry.x(), entry.y(), 0.0);
  }
  if (!ClipBySlab(origin, direction, 2, &span)) {
    return false;
  }
  return ReportSpan(span, t_min, t_max, hit);
}

}  // namespace engine::collision::internal
