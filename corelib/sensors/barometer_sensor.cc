/*
 * Simulates a barometer from the body's true altitude. On each step that the rate limiter marks as
 * due, a new reading is computed and pushed into the delay line, and the line's output then
 * becomes the current reading. Between due steps the published reading stays as it is. A reset
 * restarts drift, noise, limiter and delay line together, so that a run can be repeated.
 */
#include "corelib/sensors/barometer_sensor.h"

#include <cmath>
#include <stdexcept>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/standard_atmosphere.h"

namespace qalt {

namespace {
constexpr float kSeaLevelPressure = 101325;       // Pa
constexpr float kInverseSeaLevel = 9.869233e-6f;  // 1 / 101325 Pa
}  // namespace

BarometerSensor::BarometerSensor(const SensorSettings& settings)
    : BarometerSensor(settings.sensor_name, readBarometerSpec(settings)) {}

// spec_ is declared before pressure_factor_, so the check throws before the drift process is built
// from the time constant.
BarometerSensor::BarometerSensor(const std::string& sensor_name, const BarometerSpec& spec)
    : BarometerBase(sensor_name),
      spec_(checkedSpec(sensor_name, spec)),
      pressure_factor_(spec.pressure_factor_tau, spec.pressure_factor_sigma, 0),
      uncorrelated_noise_(0, 1, GaussianSeed::kDefault) {
  freq_limiter_.setFrequency(spec_.update_frequency);
  freq_limiter_.setStartupDelay(spec_.startup_delay);
  delay_line_.setLatency(spec_.update_latency);
}

BarometerSpec BarometerSensor::checkedSpec(const std::string& sensor_name,
                                           const BarometerSpec& spec) {
  // The negated comparison also refuses NaN, for which `> 0` is false; infinity needs the second
  // test.
  if (!(spec.pressure_factor_tau > 0) || !std::isfinite(spec.pressure_factor_tau)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "Barometer \"%s\": PressureFactorTau is %g; expected a positive, finite time in seconds",
        sensor_name.c_str(), static_cast<double>(spec.pressure_factor_tau)));
  }
  return spec;
}

void BarometerSensor::update() {
  BarometerBase::update();
  freq_limiter_.update();
  if (freq_limiter_.isDue()) {
    delay_line_.push(computeReading());
  }
  delay_line_.update();
  // Whatever leaves the delay line between due steps waits for the next due step to be published.
  if (freq_limiter_.isDue()) {
    setOutput(delay_line_.getOutput());
  }
}

void BarometerSensor::doReset() {
  // No reading until the first one after the reset, as at the start: a reset replays.
  setOutput(BarometerData());
  pressure_factor_.reset();
  uncorrelated_noise_.reseedRandomGenerator();
  freq_limiter_.reset();
  delay_line_.reset();
  // Computed only after drift and generator have restarted, since the reading advances both; taken
  // earlier, it would depend on the run before the reset.
  delay_line_.push(computeReading());
}

BarometerData BarometerSensor::computeReading() {
  // The drift moves by the time since the previous sample.
  pressure_factor_.update();
  const float drift = pressure_factor_.getOutput();

  const float altitude_m = groundTruthEnvironment().getState().geo_point.altitude;
  const float h_km = geopotentialAltitudeKm(altitude_m);
  const float true_pressure = standardAtmospherePressure(h_km, standardAtmosphereTemperature(h_km));
  const float noise =
      static_cast<float>(uncorrelated_noise_.next()) * spec_.uncorrelated_noise_sigma;
  // The drift is a fraction of the pressure and the noise an absolute amount in Pa: a drift of
  // 0.001 at 101325 Pa adds about 101 Pa, whatever the noise.
  const float pressure = true_pressure * (1 + drift) + noise;

  BarometerData reading;
  // The qnh is in hPa, hence the factor 100. A qnh of 1013.25 leaves the measured pressure
  // unchanged; 1000 lowers the result by 1325 Pa.
  reading.pressure = spec_.qnh * 100 + (pressure - kSeaLevelPressure);
  // The altitude follows the measured pressure, not the qnh-adjusted one.
  reading.altitude = (1 - std::pow(pressure * kInverseSeaLevel, 0.190284f)) * 44307.695f;
  reading.qnh = spec_.qnh;
  reading.time_stamp = globalClockNow();
  return reading;
}

}  // namespace qalt
