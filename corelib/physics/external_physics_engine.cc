/*
 * Runs the base class's update once per step, then refreshes each member's kinematics before the
 * body itself. The report repeats the same two names for each body.
 */
#include "corelib/physics/external_physics_engine.h"

#include "corelib/physics/report_writer.h"

namespace qalt {

void ExternalPhysicsEngine::update() {
  SteppedObject::update();
  for (RigidBody* body : getMembers()) {
    body->updateKinematics();
    body->update();
  }
}

void ExternalPhysicsEngine::writeReport(ReportWriter& writer) {
  for (RigidBody* body : getMembers()) {
    writer.writeValue("ExternalPhysicsEngine", 1);
    writer.writeValue("Is Grounded", body->isGrounded() ? 1 : 0);
  }
}

}  // namespace qalt
