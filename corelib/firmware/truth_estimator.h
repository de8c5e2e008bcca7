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
  friend class TruthStepCopy;

  qalt::BodyKinematics truth() const {
    return kinematics_ != nullptr ? kinematics_->getState() : *raw_kinematics_;
  }

  const qalt::Kinematics* kinematics_ = nullptr;
  const qalt::BodyKinematics* raw_kinematics_ = nullptr;
  const qalt::EnvironmentModel* environment_ = nullptr;
};

// The estimator's answers from one copy of its ground truth, taken by `refresh`: the flight
// controllers ask for parts of the same step's state a score of times a step, and each answer of
// the estimator copies the whole record (and its angles convert the orientation again). The same
// values bit for bit as the estimator's while the ground truth holds still, as it does between
// the stepping thread's refresh and its body's move. Only the stepping thread may call it; the
// geo points are the estimator's own.
class TruthStepCopy : public StateSource {
 public:
  explicit TruthStepCopy(const TruthEstimator* estimator) : estimator_(estimator) {}

  // Copies the ground truth for this step's questions.
  void refresh() {
    state_ = estimator_->truth();
    angles_known_ = false;
  }

  AxisTriple<float> getAngles() const override;
  AxisTriple<float> getAngularVelocity() const override;
  AxisTriple<float> getPosition() const override;
  AxisTriple<float> getLinearVelocity() const override;
  AxisQuad<float> getOrientation() const override;
  qalt::GeoPoint getGeoPoint() const override { return estimator_->getGeoPoint(); }
  KinematicsEstimate getKinematicsEstimated() const override;
  qalt::GeoPoint getHomeGeoPoint() const override { return estimator_->getHomeGeoPoint(); }
  AxisTriple<float> transformToBodyFrame(const AxisTriple<float>& world) const override;

 private:
  const TruthEstimator* estimator_;
  qalt::BodyKinematics state_;
  // Worked out at the first question of a step that needs them.
  mutable AxisTriple<float> angles_;
  mutable bool angles_known_ = false;
};

}  // namespace simple_flight
