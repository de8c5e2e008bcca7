#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "corelib/firmware/axis_records.h"

namespace simple_flight {

// Copies a four-value list into an axis record: elements 0, 1 and 2 into values 0, 1 and 2, and
// element 3 into the fourth value. Throws std::invalid_argument naming the size unless the list
// holds exactly four elements.
template <typename T>
void copyFrom(AxisQuad<T>& quad, const std::vector<T>& values) {
  if (values.size() != 4) {
    throw std::invalid_argument(
        "an axis record is copied from exactly 4 values, but the list has " +
        std::to_string(values.size()));
  }
  for (unsigned int i = 0; i < 4; ++i) {
    quad[i] = values[i];
  }
}

}  // namespace simple_flight
