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

}  // namespace

AxisTriple<float> TruthEstimator::getAngles() const {
  float pitch = 0;
  float roll = 0;
  float yaw = 0;
  qalt::toEulerAngles(truth().orientation, pitch, roll, yaw);
  return AxisTriple<float>(roll, pitch, yaw);
}

AxisTriple<float> TruthEstimator::getAngularVelocity() const {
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
  const qalt::BodyKinematics state = truth();
  KinematicsEstimate estimate;
  estimate.position = toTriple(state.position);
  estimate.orientation = toQuad(state.orientation);
  estimate.linear_velocity = toTriple(state.linear_velocity);
  estimate.angular_velocity = toTriple(state.angular_velocity);
  estimate.linear_acceleration = toTriple(state.linear_acceleration);
  estimate.angular_acceleration = toTriple(state.angular_acceleration);
  return estimate;
}

qalt::GeoPoint TruthEstimator::getHomeGeoPoint() const {
  return environment_->getHome().home_point();
}

AxisTriple<float> TruthEstimator::transformToBodyFrame(const AxisTriple<float>& world) const {
  const qalt::Vec3f v(world[0], world[1], world[2]);
  return toTriple(qalt::worldToBodyFrame(v, truth().orientation));
}

}  // namespace simple_flight
