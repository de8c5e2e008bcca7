/*
 * Produces magnetometer readings from a world-frame reference field that is rotated into the body
 * frame, scaled, and given noise and a fixed bias. An update advances the rate limiter, queues a
 * reading when one is due, advances the delay line and then publishes what the line has released.
 * A reset clears the output and queues a first reading taken from the refreshed field and the
 * restarted noise.
 */
#include "corelib/sensors/magnetometer_sensor.h"

#include <random>
#include <stdexcept>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/sensors/geomagnetic_field.h"

namespace qalt {

namespace {

constexpr char kUnknownSource[] = "magnetic reference source type is not recognized";
constexpr float kTeslaToGauss = 10000;
const Vec3f kConstantReferenceField(0.34252f, 0.09805f, 0.93438f);  // gauss, NED

// Per axis, one uniform draw in [-noise_bias, noise_bias] from its own fixed-seed engine, so
// every sensor built with the same value gets the same bias.
Vec3f drawBias(const Vec3f& noise_bias) {
  Vec3f bias;
  for (int k = 0; k < 3; ++k) {
    // Seeds 1, 2 and 3 give each axis its own draw, the same in every run.
    std::mt19937 engine(static_cast<uint32_t>(k + 1));
    const float u = std::generate_canonical<float, 24>(engine);
    const float min = -noise_bias[k];
    const float max = noise_bias[k];
    // Maps u linearly onto the range: with a limit of 2, u = 0.25 gives 4 * 0.25 - 2 = -1. A limit
    // of 0 gives no bias.
    bias[k] = (max - min) * u + min;
  }
  return bias;
}

}  // namespace

MagnetometerSensor::MagnetometerSensor(const SensorSettings& settings)
    : MagnetometerSensor(settings.sensor_name, readMagnetometerSpec(settings)) {}

// bias_ is declared before spec_ and so is built first; it must read the argument, not the member.
MagnetometerSensor::MagnetometerSensor(const std::string& sensor_name, const MagnetometerSpec& spec)
    : MagnetometerBase(sensor_name),
      noise_x_(0, 1, GaussianSeed::kAxisX),
      noise_y_(0, 1, GaussianSeed::kAxisY),
      noise_z_(0, 1, GaussianSeed::kAxisZ),
      bias_(drawBias(spec.noise_bias)),
      spec_(checkedSpec(spec)) {
  freq_limiter_.setFrequency(spec_.update_frequency);
  freq_limiter_.setStartupDelay(spec_.startup_delay);
  delay_line_.setLatency(spec_.update_latency);
}

MagnetometerSpec MagnetometerSensor::checkedSpec(const MagnetometerSpec& spec) {
  if (spec.ref_source != MagneticReferenceSource::Constant &&
      spec.ref_source != MagneticReferenceSource::DipoleModel) {
    throw std::invalid_argument(kUnknownSource);
  }
  return spec;
}

void MagnetometerSensor::update() {
  MagnetometerBase::update();
  freq_limiter_.update();
  if (freq_limiter_.isDue()) {
    // Pushed before the delay line's update, so that with zero latency and nothing older queued a
    // reading is released in the same step.
    delay_line_.push(computeReading());
  }
  delay_line_.update();
  // The output changes only on due updates, even when the line releases a record between two of
  // them.
  if (freq_limiter_.isDue()) {
    setOutput(delay_line_.getOutput());
  }
}

void MagnetometerSensor::doReset() {
  // No reading until the first one after the reset, as at the start: a reset replays.
  setOutput(MagnetometerData());
  // Must come before computeReading, which otherwise uses the stored field when the source is not
  // dynamic.
  updateReferenceField();
  noise_x_.reseedRandomGenerator();
  noise_y_.reseedRandomGenerator();
  noise_z_.reseedRandomGenerator();
  freq_limiter_.reset();
  delay_line_.reset();
  // Queued after the delay line's reset, which would discard it, and after the reseeding, so it
  // takes the first draws of the sequence.
  delay_line_.push(computeReading());
}

void MagnetometerSensor::updateReferenceField() {
  switch (spec_.ref_source) {
    case MagneticReferenceSource::Constant:
      reference_field_ = kConstantReferenceField;
      return;
    case MagneticReferenceSource::DipoleModel: {
      double declination = 0, inclination = 0;
      reference_field_ = geoMagneticField(groundTruthEnvironment().getState().geo_point,
                                          declination, inclination) *
                         kTeslaToGauss;
      return;
    }
  }
  // Unreachable: the constructor accepts only the two sources.
  throw std::invalid_argument(kUnknownSource);
}

MagnetometerData MagnetometerSensor::computeReading() {
  // A moving body needs the field at its present position; otherwise the field from the last reset
  // stays in use.
  if (spec_.dynamic_reference_source) {
    updateReferenceField();
  }
  const Vec3f noise(static_cast<float>(noise_x_.next()) * spec_.noise_sigma.x(),
                    static_cast<float>(noise_y_.next()) * spec_.noise_sigma.y(),
                    static_cast<float>(noise_z_.next()) * spec_.noise_sigma.z());
  const Vec3f field_body = worldToBodyFrame(reference_field_, groundTruthKinematics().orientation);

  MagnetometerData reading;
  // Noise and bias are added after scaling, so the scale factor leaves them unchanged.
  reading.magnetic_field_body = field_body * spec_.scale_factor + noise + bias_;
  reading.time_stamp = globalClockNow();
  return reading;
}

}  // namespace qalt
