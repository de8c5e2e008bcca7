/*
 * Gives sensor tests a scene of boxes to trace against and a recorder for on-screen messages. A
 * test adds solid boxes and rooms, lets a sensor trace through them, then reads back the recorded
 * traces. Each trace works out one hit time per box, as a fraction of the segment, and reports the
 * nearest. The message recorder is independent of the scene and works from its construction to its
 * destruction.
 */
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include <Eigen/Geometry>

#include "corelib/foundation/platform/user_messages.h"
#include "corelib/sensors/world_tracer.h"

namespace qalt {
namespace testing {

// A tracer over axis-aligned boxes (engine units) that records every trace. A solid box is hit
// where a segment enters it; a room is hit where a segment from inside leaves it.
class FakeWorldTracer : public WorldTracer {
 public:
  // The room flag chooses which face counts: the one where a segment enters the box, or the one
  // where it leaves from inside.
  struct Box {
    Eigen::AlignedBox3d bounds;
    WorldActorId actor = kNoWorldActor;
    WorldComponentId component = kNoWorldComponent;
    int stencil = 0;
    bool room = false;
  };
  // The arguments of one call as they were passed, kept for hits and misses alike.
  struct Trace {
    WorldActorId calling_actor;
    Eigen::Vector3d start;
    Eigen::Vector3d end;
    WorldActorId ignore_actor;
    int channel;
  };

  void addSolid(const Eigen::Vector3d& min, const Eigen::Vector3d& max, WorldActorId actor,
                WorldComponentId component, int stencil) {
    boxes_.push_back({Eigen::AlignedBox3d(min, max), actor, component, stencil, false});
  }
  void addRoom(const Eigen::Vector3d& min, const Eigen::Vector3d& max, WorldActorId actor,
               WorldComponentId component, int stencil) {
    boxes_.push_back({Eigen::AlignedBox3d(min, max), actor, component, stencil, true});
  }

  // Returns true for the nearest hit within the segment, ends included; on equal times the box
  // added first wins. The record is cleared at the start, so a miss leaves it at its defaults.
  bool lineTraceSingle(WorldActorId calling_actor, const Eigen::Vector3d& start,
                       const Eigen::Vector3d& end, TraceHitRecord* hit, WorldActorId ignore_actor,
                       int channel) const override {
    traces_.push_back({calling_actor, start, end, ignore_actor, channel});
    *hit = TraceHitRecord();
    const Eigen::Vector3d segment = end - start;
    double best = std::numeric_limits<double>::infinity();
    const Box* best_box = nullptr;
    int best_axis = 0;
    for (const Box& box : boxes_) {
      // Boxes without an actor are never skipped; otherwise a trace that passes kNoWorldActor
      // would pass through them.
      if (box.actor != kNoWorldActor && (box.actor == calling_actor || box.actor == ignore_actor)) {
        continue;
      }
      int axis = 0;
      const double t = box.room ? exitTime(box.bounds, start, segment, &axis)
                                : entryTime(box.bounds, start, segment, &axis);
      // Drops the -1 of a miss and hits beyond the segment's end.
      if (t >= 0 && t <= 1 && t < best) {
        best = t;
        best_box = &box;
        best_axis = axis;
      }
    }
    if (best_box == nullptr) {
      return false;
    }
    hit->blocking_hit = true;
    hit->time = best;
    // The time is a fraction, so a hit at 0.25 on a segment of 1000 units is 250 units away.
    hit->distance = best * segment.norm();
    hit->impact_point = start + best * segment;
    hit->impact_normal = Eigen::Vector3d::Zero();
    // The normal points back against the segment along the axis of the face: a segment heading
    // towards +x gets (-1, 0, 0), for solids and rooms alike.
    hit->impact_normal[best_axis] = segment[best_axis] > 0 ? -1 : 1;
    hit->actor = best_box->actor;
    hit->component = best_box->component;
    hit->stencil = best_box->stencil;
    return true;
  }

  const std::vector<Trace>& traces() const { return traces_; }
  void clearTraces() { traces_.clear(); }

 private:
  // Slab test: where the segment enters the box (-1 when it misses or starts inside).
  static double entryTime(const Eigen::AlignedBox3d& box, const Eigen::Vector3d& start,
                          const Eigen::Vector3d& segment, int* axis) {
    // Starting at 0 means a segment that begins inside the box never raises t_in, and the final
    // test then returns -1.
    double t_in = 0;
    double t_out = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
      // A segment parallel to this pair of faces would divide by zero. It misses if it starts
      // outside them; otherwise the axis sets no limit.
      if (segment[i] == 0) {
        if (start[i] < box.min()[i] || start[i] > box.max()[i]) {
          return -1;
        }
        continue;
      }
      double t0 = (box.min()[i] - start[i]) / segment[i];
      double t1 = (box.max()[i] - start[i]) / segment[i];
      // A segment running in the negative direction meets the max face first, so the two times are
      // swapped into near and far.
      if (t0 > t1) {
        std::swap(t0, t1);
      }
      if (t0 > t_in) {
        t_in = t0;
        *axis = i;
      }
      t_out = std::min(t_out, t1);
    }
    // The segment is inside once it has passed the last near face, provided that comes before the
    // first far one. For x from 10 to 20, a segment from 0 to 100 along x enters at 0.1.
    return t_in > 0 && t_in <= t_out ? t_in : -1;
  }

  // Where a segment from inside leaves the box.
  static double exitTime(const Eigen::AlignedBox3d& box, const Eigen::Vector3d& start,
                         const Eigen::Vector3d& segment, int* axis) {
    if (!box.contains(start)) {
      return -1;
    }
    double t_out = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
      if (segment[i] == 0) {
        continue;
      }
      // Only the face ahead on each axis can be crossed from inside; the earliest crossing is the
      // exit.
      const double t = ((segment[i] > 0 ? box.max()[i] : box.min()[i]) - start[i]) / segment[i];
      if (t < t_out) {
        t_out = t;
        *axis = i;
      }
    }
    // Stays infinite for a segment of zero length, which the caller's limit of 1 then rejects.
    return t_out;
  }

  std::vector<Box> boxes_;
  // Mutable because the trace method is const in the interface yet has to record its calls.
  mutable std::vector<Trace> traces_;
};

// Records on-screen lines while installed; restores the console messages when it goes.
class CapturingUserMessages : public platform::UserMessages {
 public:
  struct Line {
    std::string prefix;
    std::string suffix;
    platform::UserMessageLevel level;
    float persist_seconds;
  };

  CapturingUserMessages() { platform::setUserMessages(this); }
  // Sets null, not the receiver that was installed before, so keep only one of these alive at a
  // time.
  ~CapturingUserMessages() override { platform::setUserMessages(nullptr); }

  void logMessageText(const std::string& prefix, const std::string& suffix,
                      platform::UserMessageLevel level, float persist_seconds) override {
    lines.push_back({prefix, suffix, level, persist_seconds});
  }
  platform::DialogAnswer showMessageDialog(platform::DialogType /*type*/,
                                           const std::string& /*message*/,
                                           const std::string& /*title*/) override {
    // Answers at once, so a test never waits on a dialog.
    return platform::DialogAnswer::kOk;
  }

  std::vector<Line> lines;
};

}  // namespace testing
}  // namespace qalt
