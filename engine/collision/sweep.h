#pragma once

#include <cstdint>
#include <memory>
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

namespace internal {
struct SweepNeighbourhoodData;
}  // namespace internal

// Kept by a caller that sweeps one shape again and again close to where it last went (a
// vehicle's contact sweep at every physics step): the shapes the scene has near its last sweep,
// found once per snapshot, so the next sweep nearby tests these instead of searching the scene's
// whole shape tree. Its answers are those of a sweep without it. One thread at a time; a copy
// starts empty.
class SweepNeighbourhood {
 public:
  SweepNeighbourhood();
  ~SweepNeighbourhood();
  SweepNeighbourhood(const SweepNeighbourhood&);
  SweepNeighbourhood& operator=(const SweepNeighbourhood&);
  SweepNeighbourhood(SweepNeighbourhood&&);
  SweepNeighbourhood& operator=(SweepNeighbourhood&&);

  // How many times the shapes near a sweep were looked up in a scene's tree (for tests).
  std::uint64_t lookups() const;

  internal::SweepNeighbourhoodData& data() const { return *data_; }

 private:
  std::unique_ptr<internal::SweepNeighbourhoodData> data_;
};

// Within this distance (engine units) two shapes touch: an overlap test counts them as
// overlapping, and a sweep starting this close moves away or along freely but not into it.
constexpr double kContactTolerance = 0.05;
// A blocked sweep stops this far (engine units) short of the contact along its path, so that
// the next sweep starts outside.
constexpr double kSweepBackOff = 0.02;

}  // namespace engine::collision
