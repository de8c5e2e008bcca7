/*
 * Holds the two ground truth pointers a sensor reads from and turns a missing one into an
 * exception that names the sensor.
 */
#include "corelib/physics/sim_sensor.h"

#include <stdexcept>

#include "corelib/foundation/string_utils.h"

namespace qalt {

void SimSensor::initialize(const Kinematics* kinematics, const EnvironmentModel* environment) {
  // Both pointers are checked before either is stored, so a failed call leaves the earlier pair in
  // place.
  if (kinematics == nullptr || environment == nullptr) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "Sensor \"%s\" needs the body's kinematics and environment, got a null pointer",
        sensor_name_->c_str()));
  }
  kinematics_ = kinematics;
  environment_ = environment;
}

BodyKinematics SimSensor::groundTruthKinematics() const {
  if (kinematics_ == nullptr) {
    throw std::runtime_error(common_utils::Utils::formatString(
        "Sensor \"%s\" has no ground truth: initialize() must be called before reset()",
        sensor_name_->c_str()));
  }
  return kinematics_->getState();
}

const EnvironmentModel& SimSensor::groundTruthEnvironment() const {
  if (environment_ == nullptr) {
    throw std::runtime_error(common_utils::Utils::formatString(
        "Sensor \"%s\" has no ground truth: initialize() must be called before reset()",
        sensor_name_->c_str()));
  }
  // Unlike the kinematics, this is a reference to the live object, not a copy, so later changes to
  // the environment show through it.
  return *environment_;
}

}  // namespace qalt
