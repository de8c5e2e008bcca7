#pragma once

#include <string>

#include "corelib/foundation/gaussian_random_generator.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/sensors/distance_sensor_spec.h"
#include "corelib/physics/rate_limiter.h"
#include "corelib/sensors/distance_sensor_base.h"
#include "corelib/sensors/output_delay_queue.h"

namespace qalt {

// A single-beam range finder mounted at a fixed pose on its body, its beam along the sensor's x
// axis. Each due sample measures the ray (`getRayLength`, supplied by a subclass), adds white
// noise and passes the reading through the rate limiter and the latency queue. Reset and updated
// on the physics thread.
class DistanceSensor : public DistanceSensorBase {
 public:
  // Parameters from the record's settings; simmode_name decides the default mounting height.
  // A key of the wrong JSON type raises its type error.
  DistanceSensor(const SensorSettings& settings, const std::string& simmode_name);
  DistanceSensor(std::string sensor_name, const DistanceSensorSpec& spec);

  void update() override;

  const DistanceSensorSpec& getSpec() const { return spec_; }

 protected:
  // Noise replays from its seed; limiter and queue restart; the queue is primed with one reading.
  void doReset() override;

  // The measured range in metres along the x axis of the sensor at its world pose (NED), before
  // noise; max_distance when nothing lies within it.
  virtual float getRayLength(const Pose3D& sensor_world_pose) = 0;

 private:
  DistanceSensorData takeReading();

  DistanceSensorSpec spec_;
  GaussianRandomGenerator noise_;
  RateLimiter limiter_;
  OutputDelayQueue<DistanceSensorData> delay_queue_;
};

}  // namespace qalt
