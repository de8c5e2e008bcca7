#pragma once

#include <string>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/sensors/gps_spec.h"
#include "corelib/physics/first_order_filter.h"
#include "corelib/physics/rate_limiter.h"
#include "corelib/sensors/gps_base.h"
#include "corelib/sensors/output_delay_queue.h"

namespace qalt {

// A satellite receiver: the body's true geodetic position and velocity (no noise) with position
// error estimates (eph, epv) that fall exponentially from their initial to their final values
// after a reset; the fix type follows from eph by two thresholds. Sampled at the update
// frequency after the start-up delay and delayed by the update latency.
class GpsSensor : public GpsBase {
 public:
  // Reads the record's parameters; a key of the wrong JSON type raises the accessor's type error.
  explicit GpsSensor(const SensorSettings& settings);
  // Throws std::invalid_argument for an eph or epv time constant that is not positive.
  GpsSensor(const std::string& sensor_name, const GpsSpec& spec);

  void update() override;
  const GpsSpec& getSpec() const { return spec_; }

 protected:
  void doReset() override;

 private:
  static GpsSpec checkedSpec(const std::string& sensor_name, const GpsSpec& spec);
  void addReading(float eph, float epv);

  GpsSpec spec_;
  FirstOrderFilter eph_filter_;
  FirstOrderFilter epv_filter_;
  RateLimiter freq_limiter_;
  OutputDelayQueue<GpsData> delay_line_;
};

}  // namespace qalt
