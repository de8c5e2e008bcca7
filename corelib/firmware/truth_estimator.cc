/*
 * Answers questions about the vehicle's state straight from its simulated ground truth. The
 * estimator fetches the record anew for each kinematic question, while the step copy answers from
 * the record its last refresh took. Both pass that record through the same small helpers, which
 * turn vectors and quaternions into the firmware's own indexed types. Ground truth has to be set
 * before the first question, as the pointers are used unchecked.
 */
#include "corelib/firmware/truth_estimator.h"

#include "corelib/foundation/rotations.h"

namespace simple_flight {

namespace {

AxisTriple<float> toTriple(const qalt::Vec3f& v) {
  return AxisTriple<float>(v.x(), v.y(), v.z());
}

AxisQuad<float> toQuad(const qalt::Quatf& q) {
  return AxisQuad<float>(q.x(), q.y(), q.z(), q.w());
}

// The answers the estimator and its step copy share, from one record, so both give the same bits.
AxisTriple<float> anglesOf(const qalt::BodyKinematics& state) {
  // `toEulerAngles` fills pitch, roll, yaw, but the triple is roll, pitch, yaw, so the names are
  // matched by hand in the return.
  float pitch = 0;
  float roll = 0;
  float yaw = 0;
  qalt::toEulerAngles(state.orientation, pitch, roll, yaw);
  return AxisTriple<float>(roll, pitch, yaw);
}

KinematicsEstimate estimateOf(const qalt::BodyKinematics& state) {
  KinematicsEstimate estimate;
  estimate.position = toTriple(state.position);
  estimate.orientation = toQuad(state.orientation);
  estimate.linear_velocity = toTriple(state.linear_velocity);
  estimate.angular_velocity = toTriple(state.angular_velocity);
  estimate.linear_acceleration = toTriple(state.linear_acceleration);
  estimate.angular_acceleration = toTriple(state.angular_acceleration);
  return estimate;
}

// Undoes the orientation: with a yaw of 90 degrees, a world vector along +x comes out along -y of
// the body.
AxisTriple<float> bodyFrameOf(const qalt::BodyKinematics& state, const AxisTriple<float>& world) {
  const qalt::Vec3f v(world[0], world[1], world[2]);
  return toTriple(qalt::worldToBodyFrame(v, state.orientation));
}

}  // namespace

AxisTriple<float> TruthEstimator::getAngles() const {
  return anglesOf(truth());
}

AxisTriple<float> TruthEstimator::getAngularVelocity() const {
  // `truth()` returns a temporary, and the triple takes its numbers before that is gone. Two
  // separate getter calls may see two different steps.
  return toTriple(truth().angular_velocity);
}

AxisTriple<float> TruthEstimator::getPosition() const {
  return toTriple(truth().position);
}

AxisTriple<float> TruthEstimator::getLinearVelocity() const {
  return toTriple(truth().linear_velocity);
}

AxisQuad<float> TruthEstimator::getOrientation() const {
  return toQuad(truth().orientation);
}

qalt::GeoPoint TruthEstimator::getGeoPoint() const {
  return environment_->getState().geo_point;
}

KinematicsEstimate TruthEstimator::getKinematicsEstimated() const {
  // One copy, so the six parts belong to the same step.
  return estimateOf(truth());
}

qalt::GeoPoint TruthEstimator::getHomeGeoPoint() const {
  return environment_->getHome().home_point();
}

AxisTriple<float> TruthEstimator::transformToBodyFrame(const AxisTriple<float>& world) const {
  return bodyFrameOf(truth(), world);
}

// ---------------------------------------------------------------- the step copy

AxisTriple<float> TruthStepCopy::getAngles() const {
  // Converts the orientation once per refresh. The cache is written in a const method without a
  // lock, which is why one thread alone may ask.
  if (!angles_known_) {
    angles_ = anglesOf(state_);
    angles_known_ = true;
  }
  return angles_;
}

AxisTriple<float> TruthStepCopy::getAngularVelocity() const {
  return toTriple(state_.angular_velocity);
}

AxisTriple<float> TruthStepCopy::getPosition() const {
  return toTriple(state_.position);
}

AxisTriple<float> TruthStepCopy::getLinearVelocity() const {
  return toTriple(state_.linear_velocity);
}

AxisQuad<float> TruthStepCopy::getOrientation() const {
  return toQuad(state_.orientation);
}

KinematicsEstimate TruthStepCopy::getKinematicsEstimated() const {
  // Reads the held record, so the parts agree with the single getters until the next refresh.
  return estimateOf(state_);
}

AxisTriple<float> TruthStepCopy::transformToBodyFrame(const AxisTriple<float>& world) const {
  return bodyFrameOf(state_, world);
}

}  // namespace simple_flight
