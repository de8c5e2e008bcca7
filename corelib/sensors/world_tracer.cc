/*
 * Gives tracers a serial fallback for batches and ranges, built on lineTraceSingle alone.
 */
#include "corelib/sensors/world_tracer.h"

#include <algorithm>

namespace qalt {

void WorldTracer::lineTraceSingleBatch(WorldActorId calling_actor, const TraceSegment* segments,
                                       size_t count, TraceHitRecord* hits,
                                       WorldActorId ignore_actor, int channel) const {
  for (size_t i = 0; i < count; ++i) {
    lineTraceSingle(calling_actor, segments[i].start, segments[i].end, &hits[i], ignore_actor,
                    channel);
  }
}

void WorldTracer::forEachRange(size_t count, size_t grain,
                               const std::function<void(size_t, size_t)>& body) const {
  // A step of 0 would never advance the loop.
  grain = std::max<size_t>(grain, 1);
  for (size_t begin = 0; begin < count; begin += grain) {
    // The last range may be short: 5000 items with a grain of 2048 end with [4096, 5000).
    body(begin, std::min(count, begin + grain));
  }
}

}  // namespace qalt
