/*
 * Publishes a body's state as whole records: a write replaces all of it, a read copies all of it,
 * and a reset goes through the same write.
 */
#include "corelib/physics/kinematics.h"

#include "corelib/physics/report_writer.h"

namespace qalt {

// The current state takes on `initial` only at a reset.
Kinematics::Kinematics(const BodyKinematics& initial) : initial_(initial) {}

BodyKinematics Kinematics::getState() const {
  return current_.get();
}

void Kinematics::setState(const BodyKinematics& state) {
  current_.set(state);
}

void Kinematics::doReset() {
  setState(initial_);
}

void Kinematics::writeReport(ReportWriter& writer) {
  // One copy serves all six values, so they belong together even if another thread writes
  // meanwhile.
  const BodyKinematics state = getState();
  writer.writeValue("Position", state.position);
  writer.writeValue("Orientation", state.orientation);
  writer.writeValue("Lin-Vel", state.linear_velocity);
  writer.writeValue("Lin-Accl", state.linear_acceleration);
  writer.writeValue("Ang-Vel", state.angular_velocity);
  writer.writeValue("Ang-Accl", state.angular_acceleration);
}

}  // namespace qalt
