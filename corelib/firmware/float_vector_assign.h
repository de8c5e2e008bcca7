#pragma once

#include <initializer_list>
#include <iterator>
#include <vector>

namespace qalt {

// Replaces the list's contents with the range's values, in order.
template <typename Range>
void assignFloatVector(std::vector<float>& destination, const Range& range) {
  destination.assign(std::begin(range), std::end(range));
}

inline void assignFloatVector(std::vector<float>& destination,
                              std::initializer_list<float> values) {
  destination.assign(values.begin(), values.end());
}

}  // namespace qalt
