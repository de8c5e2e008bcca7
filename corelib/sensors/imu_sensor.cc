/*
 * Simulates a gyroscope and an accelerometer from the body's true motion. Each update takes the
 * true rates and the specific force, adds white noise and the current biases, and publishes the
 * result at once. The biases and the time of the last reading carry over from one reading to the
 * next, so a reset must come before the first update to give them their starting values.
 */
#include "corelib/sensors/imu_sensor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

namespace {

void checkTau(const std::string& sensor_name, const char* key, float tau) {
  // NaN fails every comparison, so the negated test refuses it along with zero and negative
  // values.
  if (!(tau > 0) || !std::isfinite(tau)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "IMU \"%s\": %s is %g; expected a positive, finite time in seconds", sensor_name.c_str(),
        key, static_cast<double>(tau)));
  }
}

}  // namespace

ImuSensor::ImuSensor(const SensorSettings& settings)
    : ImuSensor(settings.sensor_name, readImuSpec(settings)) {}

// spec_ is initialized before the bias steps, so tau is known to be positive when its root
// divides. A bias stability of 0.002 with a tau of 400 s gives a step of 0.0001 per root second.
ImuSensor::ImuSensor(const std::string& sensor_name, const ImuSpec& spec)
    : ImuBase(sensor_name),
      spec_(checkedSpec(sensor_name, spec)),
      noise_x_(0, 1, GaussianSeed::kAxisX),
      noise_y_(0, 1, GaussianSeed::kAxisY),
      noise_z_(0, 1, GaussianSeed::kAxisZ),
      gyro_bias_step_(spec_.gyro.bias_stability / std::sqrt(spec_.gyro.tau)),
      accel_bias_step_(spec_.accel.bias_stability / std::sqrt(spec_.accel.tau)) {}

ImuSpec ImuSensor::checkedSpec(const std::string& sensor_name, const ImuSpec& spec) {
  checkTau(sensor_name, "GyroBiasStabilityTau", spec.gyro.tau);
  checkTau(sensor_name, "AccelBiasStabilityTau", spec.accel.tau);
  return spec;
}

void ImuSensor::update() {
  ImuBase::update();
  computeReading();
}

void ImuSensor::doReset() {
  // Without this the next reading would count the time from before the reset, and its biases would
  // take too large a step.
  last_time_ = globalClockNow();
  gyro_bias_ = spec_.gyro.turn_on_bias;
  accel_bias_ = spec_.accel.turn_on_bias;
  noise_x_.reseedRandomGenerator();
  noise_y_.reseedRandomGenerator();
  noise_z_.reseedRandomGenerator();
  computeReading();
}

void ImuSensor::computeReading() {
  const BodyKinematics& kinematics = groundTruthKinematics();
  const Vec3f gravity = groundTruthEnvironment().getState().gravity;
  Vec3f angular_velocity = kinematics.angular_velocity;
  // Gravity is subtracted in the world frame, before the rotation. A level body at rest under
  // gravity of 9.8 m/s^2 along z (down) therefore reads -9.8 on z, and one in free fall reads
  // zero.
  Vec3f linear_acceleration =
      worldToBodyFrame(kinematics.linear_acceleration - gravity, kinematics.orientation);
  addNoise(angular_velocity, linear_acceleration);

  ImuData reading;
  reading.time_stamp = globalClockNow();
  reading.orientation = kinematics.orientation;
  reading.angular_velocity = angular_velocity;
  reading.linear_acceleration = linear_acceleration;
  setOutput(reading);
}

void ImuSensor::addNoise(Vec3f& angular_velocity, Vec3f& linear_acceleration) {
  const TimePointNs now = globalClockNow();
  const double dt = static_cast<double>(now - last_time_) * 1e-9;
  last_time_ = now;
  // The floor keeps the first reading after a reset (dt = 0) finite.
  const float sqrt_dt = static_cast<float>(std::sqrt(std::max(dt, double{spec_.min_sample_time})));
  // White noise grows as the interval shrinks: at 0.01 s the density is divided by 0.1, so it is
  // ten times the figure for 1 s. The bias step below is multiplied by the same root instead.
  const float gyro_noise = spec_.gyro.arw / sqrt_dt;
  const float accel_noise = spec_.accel.vrw / sqrt_dt;

  GaussianRandomGenerator* axis_noise[3] = {&noise_x_, &noise_y_, &noise_z_};
  // Each axis draws four values per reading from its own generator: gyro noise, gyro bias,
  // accelerometer noise, accelerometer bias. Changing that order or count changes the sequence
  // replayed after a reset.
  for (int k = 0; k < 3; ++k) {
    GaussianRandomGenerator& noise = *axis_noise[k];
    // Each reading gets the bias from before its own step.
    angular_velocity[k] += gyro_noise * static_cast<float>(noise.next()) + gyro_bias_[k];
    gyro_bias_[k] += sqrt_dt * gyro_bias_step_ * static_cast<float>(noise.next());
    linear_acceleration[k] += accel_noise * static_cast<float>(noise.next()) + accel_bias_[k];
    accel_bias_[k] += sqrt_dt * accel_bias_step_ * static_cast<float>(noise.next());
  }
}

}  // namespace qalt
