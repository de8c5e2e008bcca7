#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "engine/collision/collision_responses.h"
#include "engine/collision/component_desc.h"
#include "engine/core/color.h"

namespace engine::collision {

// The largest magnitude (engine units) of a traced segment's coordinates. The ray tracer takes
// rays only up to about 1.8e18 in each frame it traces in, a component's own frame included,
// where a small scale magnifies them; this leaves room for scales down to 1e-3.
inline constexpr double kMaxTraceCoordinate = 1e15;

// Whether a point is finite and within kMaxTraceCoordinate on every axis. A trace with an end
// that is not finds nothing, and the scene logs one warning for the first of them.
template <typename Derived>
bool IsTraceablePoint(const Eigen::MatrixBase<Derived>& point) {
  return point.allFinite() && point.cwiseAbs().maxCoeff() <= kMaxTraceCoordinate;
}

// Which geometry a trace tests.
enum class TraceTarget : std::uint8_t {
  // Components that block (or, for multi traces, overlap) on the channel.
  kCollision,
  // Visible components' exact geometry, as a camera sees it; channel and complexity are unused.
  kRendered,
};

// The query of a trace. A trace from a segment's start to its end sees a closed shape (box,
// sphere, cylinder, a mesh's simple box) that contains the start as a hit at time 0 whose normal
// points back along the segment; planes and meshes' triangles are two-sided.
struct TraceParams {
  CollisionChannel channel = CollisionChannel::kVisibility;
  // Meshes answer with their triangles instead of their bounding box.
  bool trace_complex = false;
  TraceTarget target = TraceTarget::kCollision;
  // Components of these actors are passed through (kNoActor entries are skipped).
  std::vector<ActorId> ignored_actor_ids;
  // Likewise by actor name, compared exactly.
  std::vector<std::string> ignored_actor_names;
};

// One hit of a trace. A default record is the no-hit state: time 1, everything else zero.
struct HitResult {
  // The hit stops the trace (false for the overlaps a multi trace reports before it).
  bool blocking_hit = false;
  // Fraction of the segment from start to the impact, 0..1.
  double time = 1.0;
  // From the start to the impact, engine units.
  double distance = 0.0;
  // World position of the impact, engine units.
  Eigen::Vector3d impact_point = Eigen::Vector3d::Zero();
  // World unit normal of the surface at the impact, facing the segment's start.
  Eigen::Vector3d impact_normal = Eigen::Vector3d::Zero();
  // Sweeps: where the swept shape's centre stops, and the normal it stopped against (the
  // direction out of the other shape when it started inside). Traces leave them zero.
  Eigen::Vector3d location = Eigen::Vector3d::Zero();
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
  // Sweeps: the shape started inside the other one, this deep (engine units), and may not move.
  bool start_penetrating = false;
  double penetration_depth = 0.0;
  ActorId actor_id = kNoActor;
  std::string actor_name;
  ComponentId component_id = kNoComponent;
  std::string component_name;
  int stencil = 0;
  FLinearColor material_color{0.0F, 0.0F, 0.0F, 0.0F};
};

// A segment of a batched trace, engine units.
struct TraceSegment {
  Eigen::Vector3f start = Eigen::Vector3f::Zero();
  Eigen::Vector3f end = Eigen::Vector3f::Zero();
};

// The compact hit record of a batched trace (no strings; names are in the snapshot's component).
// A miss leaves the defaults: no hit, time 1.
struct RayHit {
  bool blocking_hit = false;
  float time = 1.0F;
  float distance = 0.0F;
  Eigen::Vector3f impact_point = Eigen::Vector3f::Zero();
  Eigen::Vector3f impact_normal = Eigen::Vector3f::Zero();
  ActorId actor_id = kNoActor;
  ComponentId component_id = kNoComponent;
  int stencil = 0;
  FLinearColor material_color{0.0F, 0.0F, 0.0F, 0.0F};
  // Triangle meshes: the triangle hit and the barycentric coordinates of the impact on it
  // (weights of its second and third vertices). Other shapes leave them zero.
  std::uint32_t primitive = 0;
  Eigen::Vector2f barycentric = Eigen::Vector2f::Zero();
};

}  // namespace engine::collision
