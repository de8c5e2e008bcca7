#pragma once

#include "corelib/firmware/state_source.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"

namespace simple_flight {

// The state estimator that answers from the body's ground truth. Given the holders, every answer
// reads a whole copy of the kinematics or environment record under the holder's lock, so command
// threads may call it while the physics thread writes. Nothing is owned; the ground truth is set
// before first use.
class TruthEstimator : public StateSource {
 public:
  TruthEstimator() = default;

  // The holders read under their locks; any thread may then call the estimator.
  void setGroundTruth(const qalt::Kinematics* kinematics,
                      const qalt::EnvironmentModel* environment) {
    kinematics_ = kinematics;
    raw_kinematics_ = nullptr;
    environment_ = environment;
  }
  // A bare kinematics record, for owners that hand out no holder: it is read in place, so only
  // the thread that writes it may then call the estimator.
  void setGroundTruth(const qalt::BodyKinematics* kinematics,
                      const qalt::EnvironmentModel* environment) {
    kinematics_ = nullptr;
    raw_kinematics_ = kinematics;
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
  qalt::BodyKinematics truth() const {
    return kinematics_ != nullptr ? kinematics_->getState() : *raw_kinematics_;
  }

  const qalt::Kinematics* kinematics_ = nullptr;
  const qalt::BodyKinematics* raw_kinematics_ = nullptr;
  const qalt::EnvironmentModel* environment_ = nullptr;
};

}  // namespace simple_flight
