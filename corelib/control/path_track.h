#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corelib/foundation/value_types.h"

namespace qalt {

// One leg of a path.
struct PathSegment {
  Vec3f direction = Vec3f::Zero();  // unit, start to end; zero for a leg of length 0
  Vec3f offset = Vec3f::Zero();     // end - start, m
  float length = 0;                 // m
  float speed = 0;                  // m/s asked of the whole path
  float distance_before = 0;        // path length from the start to this leg's start, m
};

// A point on a path: a leg and the distance along it.
struct PathPosition {
  uint32_t segment = 0;
  float offset = 0;                // m from the leg's start
  Vec3f position = Vec3f::Zero();  // NED
};

// A polyline for the path follower: the start point, then the given points, one leg per given
// point and a final leg of length 0 from the last point to itself. Built once per command.
class PathTrack {
 public:
  // `start` is where the vehicle stands; every leg asks for `speed`.
  PathTrack(const Vec3f& start, const std::vector<Vec3f>& points, float speed);

  // Moves `from` forward by `distance` and writes the result into `into`; returns how far the
  // distance reached beyond the last point (0 when it ends on the path). Legs of length 0 are
  // passed over. When `into` is `from` itself (the progress point moving) each finished leg is
  // logged as a flight debug value (flight_debug_log.h).
  float advanceAlongPath(const PathPosition& from, float distance, PathPosition& into) const;

  // At the vehicle's start, on the first leg.
  PathPosition begin() const;
  // Path length still ahead of `pos`.
  float remaining(const PathPosition& pos) const;
  bool isFinalSegment(uint32_t segment) const { return segment + 1 >= segments_.size(); }

  const std::vector<Vec3f>& points() const { return points_; }
  const std::vector<PathSegment>& segments() const { return segments_; }
  float totalLength() const { return total_length_; }

 private:
  std::vector<Vec3f> points_;
  std::vector<PathSegment> segments_;
  float total_length_ = 0;
};

}  // namespace qalt
