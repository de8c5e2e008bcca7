#include "corelib/physics/rigid_body.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include <Eigen/LU>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/kinematics_limits.h"
#include "corelib/physics/report_writer.h"

namespace qalt {

namespace {
constexpr char kNoVertex[] = "no physics vertex are available";
}  // namespace

RigidBody::RigidBody(float mass_kg, const Eigen::Matrix3f& inertia_body, Kinematics* kinematics,
                     EnvironmentModel* environment)
    : mass_(mass_kg), inertia_(inertia_body), kinematics_(kinematics), environment_(environment) {
  if (kinematics == nullptr || environment == nullptr) {
    throw std::invalid_argument(
        "RigidBody needs a kinematics holder and an environment model, got a null pointer");
  }
  if (!(mass_kg > 0) || !std::isfinite(mass_kg)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "RigidBody mass must be positive and finite, got %g kg", static_cast<double>(mass_kg)));
  }
  // Eigen's default determinant threshold (1e-5) would reject the inertia of any small vehicle
  // (a 1 kg quadrotor's is about 5e-7 kg^3 m^6); only a zero determinant makes it singular.
  bool invertible = false;
  inertia_.computeInverseWithCheck(inertia_inverse_, invertible, 0.0f);
  if (!invertible || !inertia_inverse_.allFinite()) {
    throw std::invalid_argument(
        "RigidBody inertia must be an invertible, finite 3x3 matrix, got a singular one");
  }
  kinematics_->setParent(this);
  environment_->setParent(this);
  restartSaneState();
}

void RigidBody::update() {
  SteppedObject::update();
  // Counts are re-read each pass: a point's update may change them.
  for (unsigned i = 0; i < forcePointCount(); ++i) {
    getForcePoint(i).update();
  }
  for (unsigned i = 0; i < dragFaceCount(); ++i) {
    getDragFace(i).update();
  }
}

void RigidBody::writeReport(ReportWriter& writer) {
  writer.writeHeading("Kinematics", 0, 20);
}

const ForcePoint& RigidBody::getForcePoint(unsigned /*index*/) const {
  throw std::out_of_range(kNoVertex);
}

ForcePoint& RigidBody::getForcePoint(unsigned /*index*/) {
  throw std::out_of_range(kNoVertex);
}

const ForcePoint& RigidBody::getDragFace(unsigned /*index*/) const {
  throw std::out_of_range(kNoVertex);
}

ForcePoint& RigidBody::getDragFace(unsigned /*index*/) {
  throw std::out_of_range(kNoVertex);
}

void RigidBody::updateKinematics() {
  kinematics_->update();
}

void RigidBody::updateKinematics(const BodyKinematics& next) {
  if (next.linear_velocity.hasNaN()) {
    nan_velocity_log_.logMessage("Linear velocity had NaN!", -2);
  }
  kinematics_->setState(saneState(next));
  kinematics_->update();
}

void RigidBody::restartSaneState() {
  // The holder's state unless its owner has yet to reset it, then the state it resets to.
  for (const BodyKinematics& state : {kinematics_->getState(), kinematics_->getInitialState()}) {
    if (isSaneKinematics(state)) {
      last_sane_position_ = state.position;
      last_sane_orientation_ = state.orientation;
      return;
    }
  }
  const BodyKinematics rest;
  last_sane_position_ = rest.position;
  last_sane_orientation_ = rest.orientation;
}

BodyKinematics RigidBody::saneState(const BodyKinematics& next) {
  // The state this step started from is the latest sane one when it is sane (a pose set from
  // outside since the last step included).
  const BodyKinematics current = kinematics_->getState();
  if (isSaneKinematics(current)) {
    last_sane_position_ = current.position;
    last_sane_orientation_ = current.orientation;
  }
  const std::optional<std::string> fault = kinematicsFault(next);
  if (!fault) {
    return next;
  }
  if (!state_fault_logged_) {
    state_fault_logged_ = true;
    common_utils::Utils::logMessage("Physics body " + getName() + ": the next state's " + *fault +
                                        "; it keeps its last sane pose, at rest",
                                    -2);
  }
  // At rest: the motion is what went wrong, and repeating it would fail the same way.
  BodyKinematics rest;
  rest.position = last_sane_position_;
  rest.orientation = last_sane_orientation_;
  return rest;
}

void RigidBody::doReset() {
  environment_->reset();
  force_torque_ = ForceTorque::zero();
  collision_info_ = CollisionInfo();
  tally_ = CollisionTally();
  state_fault_logged_ = false;
  restartSaneState();
  for (unsigned i = 0; i < forcePointCount(); ++i) {
    getForcePoint(i).reset();
  }
  for (unsigned i = 0; i < dragFaceCount(); ++i) {
    getDragFace(i).reset();
  }
}

}  // namespace qalt
