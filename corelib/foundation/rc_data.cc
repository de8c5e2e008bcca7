/*
 * Does axis-by-axis arithmetic on stick readings, for instance to sum several and divide by their
 * count, and offers a threshold test and a text form.
 */
#include "corelib/foundation/rc_data.h"

#include <cmath>

#include "corelib/foundation/string_utils.h"

namespace qalt {

RCData& RCData::operator+=(const RCData& other) {
  pitch += other.pitch;
  roll += other.roll;
  throttle += other.throttle;
  yaw += other.yaw;
  return *this;
}

RCData& RCData::operator-=(const RCData& other) {
  pitch -= other.pitch;
  roll -= other.roll;
  throttle -= other.throttle;
  yaw -= other.yaw;
  return *this;
}

RCData& RCData::operator/=(float divisor) {
  pitch /= divisor;
  roll /= divisor;
  throttle /= divisor;
  yaw /= divisor;
  return *this;
}

// The comparison is strict and ignores sign: against 0.5, an axis at -0.6 counts but one at
// exactly 0.5 does not. A NaN axis never counts.
bool RCData::isAnyMoreThan(float threshold) const {
  return std::abs(pitch) > threshold || std::abs(roll) > threshold ||
         std::abs(throttle) > threshold || std::abs(yaw) > threshold;
}

std::string RCData::toString() const {
  return common_utils::Utils::formatString("RCData[pitch=%f, roll=%f, throttle=%f, yaw=%f]", pitch,
                                           roll, throttle, yaw);
}

}  // namespace qalt
