/*
 * Holds the force and torque acting at a point, refreshed by an update and zeroed by a reset.
 */
#include "corelib/physics/force_point.h"

namespace qalt {

ForcePoint::ForcePoint(const Vec3f& position_body, const Vec3f& normal_body, float drag_factor)
    : position_(position_body), normal_(normal_body), drag_factor_(drag_factor) {}

void ForcePoint::update() {
  SteppedObject::update();
  // The last result is passed in uncleared, so whatever an override leaves unwritten persists.
  computeForceTorque(force_torque_);
}

void ForcePoint::doReset() {
  force_torque_ = ForceTorque::zero();
}

void ForcePoint::computeForceTorque(ForceTorque& /*out*/) {}

}  // namespace qalt
