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
struct PreparedSweepData;
}  // namespace internal

// One shape swept again and again, at one scale and with one set of params, close to where it
// last went (a vehicle's contact sweep at every physics step). What each such sweep would work
// out anew is kept: the convex it moves, the actors it passes by, and per snapshot the shapes
// near its last sweep that could stop it (found once, without those of the actors passed by and
// those that do not block it both ways), so the next sweep nearby tests only these instead of
// searching the scene's whole shape tree and reading every shape it meets. Its answers are those
// of Scene::SweepSingle with the same shape, scale and params. One thread at a time; a copy
// sweeps the same and has found no shapes yet; one moved from may only be assigned or destroyed.
class PreparedSweep {
 public:
  PreparedSweep(const SweepShape& shape, const FVector& scale, const SweepParams& params);
  ~PreparedSweep();
  PreparedSweep(const PreparedSweep& other);
  PreparedSweep& operator=(const PreparedSweep& other);
  PreparedSweep(PreparedSweep&& other) noexcept;
  PreparedSweep& operator=(PreparedSweep&& other) noexcept;

  // How many times the shapes near a sweep were looked up in a scene's tree (for tests).
  std::uint64_t lookups() const;

  internal::PreparedSweepData& data() const { return *data_; }

 private:
  std::unique_ptr<internal::PreparedSweepData> data_;
};

// Within this distance (engine units) two shapes touch: an overlap test counts them as
// overlapping, and a sweep starting this close moves away or along freely but not into it.
constexpr double kContactTolerance = 0.05;
// A blocked sweep stops this far (engine units) short of the contact along its path, so that
// the next sweep starts outside.
constexpr double kSweepBackOff = 0.02;

}  // namespace engine::collision
