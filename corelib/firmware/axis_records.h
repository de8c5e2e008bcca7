#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "corelib/foundation/string_utils.h"

// Per-axis records of the firmware. Axes: 0 roll (world y), 1 pitch (world x), 2 yaw,
// 3 throttle (world z, down).
namespace simple_flight {

// Plain values, no virtual functions: the firmware's controllers keep several of these among a
// step's hot fields, and a table pointer in each took as much room as the values.
template <typename T>
class AxisTriple {
 public:
  AxisTriple() : values_{T(), T(), T()} {}
  AxisTriple(const T& v0, const T& v1, const T& v2) : values_{v0, v1, v2} {}

  // No index check: callers pass 0, 1 or 2.
  const T& operator[](unsigned int index) const { return values_[index]; }
  T& operator[](unsigned int index) { return values_[index]; }

  // Each value as a float with "%f", joined by ", ".
  std::string toString() const {
    return common_utils::Utils::formatString("%f, %f, %f", static_cast<float>(values_[0]),
                                             static_cast<float>(values_[1]),
                                             static_cast<float>(values_[2]));
  }

  // A shared all-zero record, made on first use.
  static const AxisTriple& zero() {
    static const AxisTriple kZero;
    return kZero;
  }

 private:
  T values_[3];
};

// Four values; not an AxisTriple, so that it is never passed where three are read.
template <typename T>
class AxisQuad {
 public:
  AxisQuad() : values_{T(), T(), T(), T()} {}
  AxisQuad(const T& v0, const T& v1, const T& v2, const T& v3) : values_{v0, v1, v2, v3} {}

  // 4 or more throws std::out_of_range.
  const T& operator[](unsigned int index) const {
    if (index <= 3) {
      return values_[index];
    }
    throw std::out_of_range("index must be <= 3 but it was " + std::to_string(index));
  }
  T& operator[](unsigned int index) {
    return const_cast<T&>(static_cast<const AxisQuad&>(*this)[index]);
  }

  std::string toString() const {
    return common_utils::Utils::formatString(
        "%f, %f, %f, %f", static_cast<float>(values_[0]), static_cast<float>(values_[1]),
        static_cast<float>(values_[2]), static_cast<float>(values_[3]));
  }

  static const AxisQuad& zero() {
    static const AxisQuad kZero;
    return kZero;
  }

  bool operator==(const AxisQuad& other) const {
    for (unsigned int i = 0; i < 4; ++i) {
      if (!(values_[i] == other.values_[i])) {
        return false;
      }
    }
    return true;
  }
  bool operator!=(const AxisQuad& other) const { return !(*this == other); }

 private:
  T values_[4];
};

// World NED vector (x, y, z) -> axis record {y, x, 0, z}.
AxisQuad<float> worldToAxisQuad(const AxisTriple<float>& world);
// Axis record -> world vector: x from value 1, y from value 0, z from value 3.
AxisTriple<float> axisQuadToWorld(const AxisQuad<float>& axis);

}  // namespace simple_flight
