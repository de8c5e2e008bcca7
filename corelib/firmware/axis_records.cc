/*
 * Swaps x and y between world vectors and axis records: (1, 2, -3) becomes {2, 1, 0, -3}.
 */
#include "corelib/firmware/axis_records.h"

namespace simple_flight {

AxisQuad<float> worldToAxisQuad(const AxisTriple<float>& world) {
  return AxisQuad<float>(world[1], world[0], 0.0f, world[2]);
}

AxisTriple<float> axisQuadToWorld(const AxisQuad<float>& axis) {
  // Value 2, the yaw, has no place in a world vector and is dropped.
  return AxisTriple<float>(axis[1], axis[0], axis[3]);
}

}  // namespace simple_flight
