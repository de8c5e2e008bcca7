#pragma once

#include <memory>
#include <string>
#include <utility>

#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// Base of every simulated sensor: a stepped object that turns the ground truth of the body that
// carries it into readings. The owner hands it the body's kinematics holder and environment
// (`initialize`) before the first reset, resets it with the body and updates it once per physics
// step, all on the physics thread. The kinematics are read as a copy under the holder's lock,
// since other threads may set the state. The sensor's name (from its settings record) is its own;
// the stepped-object name stays empty.
class SimSensor : public SteppedObject {
 public:
  explicit SimSensor(std::string sensor_name)
      : sensor_name_(std::make_shared<const std::string>(std::move(sensor_name))) {}

  // Both must outlive the sensor. Throws std::invalid_argument for a null pointer.
  virtual void initialize(const Kinematics* kinematics, const EnvironmentModel* environment);

  const std::string& getSensorName() const { return *sensor_name_; }

 protected:
  // The ground truth; throw std::runtime_error before `initialize`, so a sensor reset without it
  // fails at once (and an update cannot come before a reset).
  BodyKinematics groundTruthKinematics() const;
  const EnvironmentModel& groundTruthEnvironment() const;

 private:
  const Kinematics* kinematics_ = nullptr;
  const EnvironmentModel* environment_ = nullptr;
  // Out of line (and never changed), so that a sensor's own members follow the holders on the
  // lines its step reads.
  std::shared_ptr<const std::string> sensor_name_;
};

}  // namespace qalt
