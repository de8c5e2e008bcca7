/*
 * Turns a ray length into a noisy, delayed range reading. A due step measures from the body's
 * current pose and pushes the reading into the queue; the queue then advances on every step, but
 * its output is published on due steps alone. A reset clears the published reading and restarts
 * noise, limiter and queue.
 */
#include "corelib/sensors/distance_sensor.h"

#include <utility>

#include "corelib/foundation/global_clock.h"
#include "corelib/physics/frame_transforms.h"

namespace qalt {

DistanceSensor::DistanceSensor(const SensorSettings& settings, const std::string& simmode_name)
    : DistanceSensor(settings.sensor_name, readDistanceSensorSpec(settings, simmode_name)) {}

DistanceSensor::DistanceSensor(std::string sensor_name, const DistanceSensorSpec& spec)
    : DistanceSensorBase(std::move(sensor_name)),
      spec_(spec),
      noise_(0, spec.noise_sigma, GaussianSeed::kDefault) {
  limiter_.setFrequency(spec_.update_frequency);
  limiter_.setStartupDelay(spec_.startup_delay);
  delay_queue_.setLatency(spec_.update_latency);
}

void DistanceSensor::update() {
  DistanceSensorBase::update();
  limiter_.update();
  const bool is_due = limiter_.isDue();
  if (is_due) {
    delay_queue_.push(takeReading(), 0);
  }
  delay_queue_.update();
  if (is_due) {
    setOutput(delay_queue_.getOutput());
  }
}

void DistanceSensor::doReset() {
  // No reading until the first one after the reset, as at the start: a reset replays.
  setOutput(DistanceSensorData());
  noise_.reseedRandomGenerator();
  limiter_.reset();
  delay_queue_.reset();
  // The noise is reseeded before this reading is taken, because taking it already draws one value
  // from the generator.
  delay_queue_.push(takeReading(), 0);
}

DistanceSensorData DistanceSensor::takeReading() {
  const BodyKinematics& body = groundTruthKinematics();
  // The mounting pose is relative to the body, so it is composed with the body's world pose anew
  // for each reading.
  const Pose3D world_pose =
      composePose(spec_.relative_pose, Pose3D(body.position, body.orientation));
  DistanceSensorData reading;
  // Noise is added after the ray is measured and nothing clamps the sum: a ray of 40 m with noise
  // of 0.1 m reads 40.1 m, even if max_distance is 40.
  reading.distance = getRayLength(world_pose) + static_cast<float>(noise_.next());
  reading.min_distance = spec_.min_distance;
  reading.max_distance = spec_.max_distance;
  reading.relative_pose = spec_.relative_pose;
  reading.time_stamp = globalClockNow();
  return reading;
}

}  // namespace qalt
