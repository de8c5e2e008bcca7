/*
 * Turns a list of points into measured legs and moves positions along them by path length. Each
 * leg stores the length before it, so the distance still ahead follows without a walk. A position
 * names its leg by index and is meaningful only for the track that produced it.
 */
#include "corelib/control/path_track.h"

#include "corelib/control/flight_debug_log.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;

PathSegment makeSegment(const Vec3f& start, const Vec3f& end, float speed, float distance_before) {
  PathSegment segment;
  segment.offset = end - start;
  segment.length = segment.offset.norm();
  segment.direction =
      segment.length > 0 ? Vec3f(segment.offset / segment.length) : Vec3f(Vec3f::Zero());
  segment.speed = speed;
  segment.distance_before = distance_before;
  return segment;
}

}  // namespace

PathTrack::PathTrack(const Vec3f& start, const std::vector<Vec3f>& points, float speed) {
  points_.reserve(points.size() + 1);
  segments_.reserve(points.size() + 1);
  points_.push_back(start);
  for (const Vec3f& point : points) {
    // total_length_ is read before this leg is added to it. Start (0,0,0) with points (3,0,0) and
    // (3,4,0) gives lengths 3, 4, 0, distances before of 0, 3, 7 and a total of 7.
    segments_.push_back(makeSegment(points_.back(), point, speed, total_length_));
    total_length_ += segments_.back().length;
    points_.push_back(point);
  }
  // The final leg keeps the carrot on the last point once the path has run out.
  segments_.push_back(makeSegment(points_.back(), points_.back(), speed, total_length_));
}

float PathTrack::advanceAlongPath(const PathPosition& from, float distance,
                                  PathPosition& into) const {
  const bool moving_progress = &into == &from;
  // Copied out first, because into may be the same object as from.
  size_t i = from.segment;
  float offset = from.offset;
  float d = distance;
  // The final zero leg is never walked: it only holds the end point.
  while (i + 1 < points_.size()) {
    const PathSegment& segment = segments_[i];
    // A distance that ends exactly on a corner stays on the finished leg, with the offset equal to
    // its length.
    if (segment.length > 0 && segment.length >= offset + d) {
      into.segment = static_cast<uint32_t>(i);
      into.offset = offset + d;
      into.position = points_[i] + segment.direction * (offset + d);
      return 0;
    }
    // Uses up the rest of this leg. On legs of 3 m and 4 m, going 4 m from offset 1 leaves 4 - 2 =
    // 2, which ends on the second leg at offset 2.
    d -= segment.length - offset;
    offset = 0;
    if (moving_progress && flightDebugEnabled()) {
      logFlightDebug(formatString("segment %d done: x=%f, y=%f, z=%f", static_cast<int>(i),
                                  points_[i].x(), points_[i].y(), points_[i].z()));
    }
    ++i;
  }
  into.segment = static_cast<uint32_t>(i);
  into.offset = 0;
  into.position = points_[i];
  return d;
}

PathPosition PathTrack::begin() const {
  PathPosition pos;
  pos.position = points_.front();
  return pos;
}

float PathTrack::remaining(const PathPosition& pos) const {
  return total_length_ - segments_[pos.segment].distance_before - pos.offset;
}

}  // namespace qalt
