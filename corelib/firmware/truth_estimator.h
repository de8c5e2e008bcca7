#pragma once

#include "corelib/firmware/state_source.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"

namespace simple_flight {

// The state estimator that answers from the body's ground truth. Every answer reads a whole copy
// of the kinematics or environment record under its holder's lock, so command threads may call
// it while the physics thread writes. The holders are not owned and are set before first use.
class TruthEstimator : public StateSource {
 public:
  TruthEstimator() = default;

  void setGroundTruth(const qalt::Kinematics* kinematics,
                      const qalt::EnvironmentModel* environment) {
    kinematics_ = kinematics;
    environment_ = environment;
  }

  AxisTriple<float> getAngles() const override;
  AxisTriple<float> getAngularVelocity() const override;
  AxisTriple<float> getPosition() const override;
  AxisTriple<float> getLinearVelocity() const override;
  AxisQuad<float> getOrientation() const override;
  qalt::GeoPoint getGeoPoint() const override;
  KinematicsEstimate getKinematicsEstimated() const override;
  qalt::GeoPoint getHomeGeoPoint() const override;
  AxisTriple<float> transformToBodyFrame(const AxisTriple<float>& world) const override;

 private:
  const qalt::Kinematics* kinematics_ = nullptr;
  const qalt::EnvironmentModel* environment_ = nullptr;
};

}  // namespace simple_flight
