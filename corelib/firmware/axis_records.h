#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "corelib/foundation/string_utils.h"

// Per-axis records of the firmware. Axes: 0 roll (world y), 1 pitch (world x), 2 yaw,
// 3 throttle (world z, down).
namespace simple_flight {

template <typename T>
class AxisTriple {
 public:
  AxisTriple() : values_{T(), T(), T()} {}
  AxisTriple(const T& v0, const T& v1, const T& v2) : values_{v0, v1, v2} {}
  AxisTriple(const AxisTriple&) = default;
  AxisTriple& operator=(const AxisTriple&) = default;
  virtual ~AxisTriple() = default;

  // No index check: callers pass 0, 1 or 2.
  virtual const T& operator[](unsigned int index) const { return values_[index]; }
  virtual T& operator[](unsigned int index) { return values_[index]; }

  // Each value as a float with "%f", joined by ", ".
  virtual std::string toString() const {
    return common_utils::Utils::formatString("%f, %f, %f", static_cast<float>(values_[0]),
                                             static_cast<float>(values_[1]),
                                             static_cast<float>(values_[2]));
  }

  // A shared all-zero record, made on first use.
  static const AxisTriple& zero() {
    static const AxisTriple kZero;
    return kZero;
  }

 protected:
  T values_[3];
};

template <typename T>
class AxisQuad : public AxisTriple<T> {
 public:
  AxisQuad() : fourth_() {}
  AxisQuad(const T& v0, const T& v1, const T& v2, const T& v3)
      : AxisTriple<T>(v0, v1, v2), fourth_(v3) {}

  // Index 3 is the fourth value; 4 or more throws std::out_of_range.
  const T& operator[](unsigned int index) const override {
    if (index <= 2) {
      return this->values_[index];
    }
    if (index == 3) {
      return fourth_;
    }
    throw std::out_of_range("index must be <= 3 but it was " + std::to_string(index));
  }
  T& operator[](unsigned int index) override {
    return const_cast<T&>(static_cast<const AxisQuad&>(*this)[index]);
  }

  std::string toString() const override {
    return common_utils::Utils::formatString("%f, %f, %f, %f", static_cast<float>(this->values_[0]),
                                             static_cast<float>(this->values_[1]),
                                             static_cast<float>(this->values_[2]),
                                             static_cast<float>(fourth_));
  }

  static const AxisQuad& zero() {
    static const AxisQuad kZero;
    return kZero;
  }

  bool operator==(const AxisQuad& other) const {
    for (unsigned int i = 0; i < 4; ++i) {
      if (!((*this)[i] == other[i])) {
        return false;
      }
    }
    return true;
  }
  bool operator!=(const AxisQuad& other) const { return !(*this == other); }

 private:
  T fourth_;
};

// World NED vector (x, y, z) -> axis record {y, x, 0, z}.
AxisQuad<float> worldToAxisQuad(const AxisTriple<float>& world);
// Axis record -> world vector: x from value 1, y from value 0, z from value 3.
AxisTriple<float> axisQuadToWorld(const AxisQuad<float>& axis);

}  // namespace simple_flight
