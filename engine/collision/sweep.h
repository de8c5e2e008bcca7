#pragma once

#include <variant>

#include <Eigen/Geometry>

#include "engine/collision/collision_responses.h"
#include "engine/collision/shape.h"
#include "engine/collision/trace.h"

namespace engine::collision {

// A capsule centred on the origin, its axis along local z; half_height runs from the centre to
// the tip of either cap and is at least the radius. Only queries sweep capsules.
struct CapsuleShape {
  double radius = 50.0;
  double half_height = 100.0;
};

// What a sweep moves: a component's shape (its simple collision: a plane is a flat box and a mesh
// its bounding box) or a capsule.
using SweepShape =
    std::variant<BoxShape, SphereShape, CylinderShape, PlaneShape, MeshShape, CapsuleShape>;

// The sweep's shape is the swept form of a component: `channel` is its object channel (what the
// others must block), `responses` its own answer to the others' object channels. A hit blocks
// when both block each other; other answers let the shape through.
struct SweepParams : TraceParams {
  CollisionResponses responses;
};

// The query box of an overlap test, world engine units; axis-aligned unless turned.
struct OverlapBox {
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  Eigen::Vector3d half_extents = Eigen::Vector3d::Zero();
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
};

// Within this distance (engine units) two shapes touch: an overlap test counts them as
// overlapping, and a sweep starting this close moves away or along freely but not into it.
constexpr double kContactTolerance = 0.05;
// A blocked sweep stops this far (engine units) short of the contact along its path, so that
// the next sweep starts outside.
constexpr double kSweepBackOff = 0.02;

}  // namespace engine::collision
