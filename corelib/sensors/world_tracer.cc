#include "corelib/sensors/world_tracer.h"

namespace qalt {

void WorldTracer::lineTraceSingleBatch(WorldActorId calling_actor, const TraceSegment* segments,
                                       size_t count, TraceHitRecord* hits,
                                       WorldActorId ignore_actor, int channel) const {
  for (size_t i = 0; i < count; ++i) {
    lineTraceSingle(calling_actor, segments[i].start, segments[i].end, &hits[i], ignore_actor,
                    channel);
  }
}

}  // namespace qalt
