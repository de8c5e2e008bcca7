/*
 * Builds the shared zero once, on first use, even with several threads.
 */
#include "corelib/physics/force_torque.h"

namespace qalt {

const ForceTorque& ForceTorque::zero() {
  static const ForceTorque kZero;
  return kZero;
}

}  // namespace qalt
