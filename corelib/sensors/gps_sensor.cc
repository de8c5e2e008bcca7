/*
 * Simulates a satellite receiver from the body's true position and velocity. Two filters move the
 * error estimates on every step; on a due step their values and the true state are packed into a
 * reading, which passes through the delay line before it is published. The fix type is settled
 * when the reading is taken, so it is delayed along with the rest.
 */
#include "corelib/sensors/gps_sensor.h"

#include <cmath>
#include <stdexcept>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

namespace {

void checkTimeConstant(const std::string& sensor_name, const char* key, float tau) {
  // Written as a negation so that NaN is refused too; infinity passes the first test and is caught
  // by the second.
  if (!(tau > 0) || !std::isfinite(tau)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "GPS \"%s\": %s is %g; expected a positive, finite time in seconds", sensor_name.c_str(),
        key, static_cast<double>(tau)));
  }
}

}  // namespace

GpsSensor::GpsSensor(const SensorSettings& settings)
    : GpsSensor(settings.sensor_name, readGpsSpec(settings)) {}

// spec_ is the first member declared, so both time constants are checked before the filters are
// built from them.
GpsSensor::GpsSensor(const std::string& sensor_name, const GpsSpec& spec)
    : GpsBase(sensor_name),
      spec_(checkedSpec(sensor_name, spec)),
      eph_filter_(spec_.eph_time_constant, spec_.eph_initial, spec_.eph_final),
      epv_filter_(spec_.epv_time_constant, spec_.epv_initial, spec_.epv_final) {
  freq_limiter_.setFrequency(spec_.update_frequency);
  freq_limiter_.setStartupDelay(spec_.startup_delay);
  delay_line_.setLatency(spec_.update_latency);
}

GpsSpec GpsSensor::checkedSpec(const std::string& sensor_name, const GpsSpec& spec) {
  checkTimeConstant(sensor_name, "EPH_TimeConstant", spec.eph_time_constant);
  checkTimeConstant(sensor_name, "EPV_TimeConstant", spec.epv_time_constant);
  return spec;
}

void GpsSensor::update() {
  GpsBase::update();
  // The estimates converge on every physics step, sampled or not.
  freq_limiter_.update();
  eph_filter_.update();
  epv_filter_.update();
  if (freq_limiter_.isDue()) {
    addReading(eph_filter_.getOutput(), epv_filter_.getOutput());
  }
  delay_line_.update();
  // Same due flag as above: the line advances on each step, but the published reading changes only
  // at the update frequency.
  if (freq_limiter_.isDue()) {
    setOutput(delay_line_.getOutput());
  }
}

void GpsSensor::doReset() {
  // No reading until the first one after the reset, as at the start: a reset replays.
  setOutput(GpsData());
  freq_limiter_.reset();
  delay_line_.reset();
  eph_filter_.reset();
  epv_filter_.reset();
  // The filters are reset first, so this priming reading carries the estimates they restart with,
  // not those of the previous run.
  addReading(eph_filter_.getOutput(), epv_filter_.getOutput());
}

void GpsSensor::addReading(float eph, float epv) {
  const TimePointNs now = globalClockNow();
  GpsData reading;
  // Nanoseconds to microseconds: 1500000 ns becomes 1500 us, and a fraction is cut off by the
  // cast.
  reading.gnss.time_utc = static_cast<uint64_t>(static_cast<double>(now) * 0.001);
  reading.gnss.geo_point = groundTruthEnvironment().getState().geo_point;
  reading.gnss.velocity = groundTruthKinematics().linear_velocity;
  reading.gnss.eph = eph;
  reading.gnss.epv = epv;
  // The 3D limit is tested first and both limits are inclusive. With limits of 3 m and 4 m, an eph
  // of 3 gives a 3D fix, 3.5 a 2D fix and 4.5 none.
  if (eph <= spec_.eph_min_3d) {
    reading.gnss.fix_type = GnssFixType::Fix3D;
  } else if (eph <= spec_.eph_min_2d) {
    reading.gnss.fix_type = GnssFixType::Fix2D;
  } else {
    reading.gnss.fix_type = GnssFixType::NoFix;
  }
  reading.time_stamp = now;
  reading.is_valid = true;
  delay_line_.push(reading);
}

}  // namespace qalt
