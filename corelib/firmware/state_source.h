#pragma once

#include "corelib/firmware/axis_records.h"
#include "corelib/foundation/geo_point.h"

namespace simple_flight {

// The firmware's estimate of the vehicle's motion. Position, velocities and accelerations as in
// the simulation: linear ones in the world NED frame, angular ones in the body frame.
struct KinematicsEstimate {
  AxisTriple<float> position;
  AxisQuad<float> orientation;  // x, y, z, w
  AxisTriple<float> linear_velocity;
  AxisTriple<float> angular_velocity;
  AxisTriple<float> linear_acceleration;
  AxisTriple<float> angular_acceleration;
};

// The state estimator. World vectors are AxisTriples in x, y, z order (not axis form).
class StateSource {
 public:
  // {roll, pitch, yaw}, rad.
  virtual AxisTriple<float> getAngles() const = 0;
  virtual AxisTriple<float> getAngularVelocity() const = 0;
  virtual AxisTriple<float> getPosition() const = 0;
  virtual AxisTriple<float> getLinearVelocity() const = 0;
  // Quaternion components x, y, z, w.
  virtual AxisQuad<float> getOrientation() const = 0;
  virtual qalt::GeoPoint getGeoPoint() const = 0;
  virtual KinematicsEstimate getKinematicsEstimated() const = 0;
  // NaN latitude when no home was set.
  virtual qalt::GeoPoint getHomeGeoPoint() const = 0;
  // A world vector expressed in the body frame.
  virtual AxisTriple<float> transformToBodyFrame(const AxisTriple<float>& world) const = 0;
  virtual ~StateSource() = default;
};

}  // namespace simple_flight
