#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/sensors/lidar_sensor.h"
#include "corelib/sensors/ned_engine_transform.h"
#include "corelib/sensors/world_tracer.h"

namespace qalt {

// The lidar fired as line traces in the engine world, one per laser, on the visibility channel,
// passing by the vehicle's own actor. Channels have fixed elevations spread evenly from the upper
// to the lower edge of the vertical field of view (channel 0 on top); the scanner turns at its
// rotation rate, and each sample fires, per channel, the lasers its point rate allows for the
// time since the previous sample (at most 100000 per sample), spread over the azimuth swept in
// that time and clipped to the horizontal field of view. A hit gives a point and the stencil of
// the component hit (-1 when the hit has no actor). A sample's lasers are traced in ranges through
// the tracer's `forEachRange`, which may run them on several threads at once; the points keep the
// lasers' order whatever the threads. The tracer must outlive the sensor.
class TracedLidarSensor : public LidarSensor {
 public:
  // Throws as LidarSensor's constructors do.
  TracedLidarSensor(const SensorSettings& settings, const std::string& simmode_name,
                    const WorldTracer& tracer, WorldActorId vehicle_actor,
                    const NedEngineTransform& ned_transform);
  TracedLidarSensor(std::string sensor_name, const LidarSpec& spec, const WorldTracer& tracer,
                    WorldActorId vehicle_actor, const NedEngineTransform& ned_transform);

  // Elevation of each channel, degrees, channel 0 first.
  const std::vector<float>& getChannelElevations() const { return elevations_deg_; }
  // Azimuth the next sample starts at, degrees in [0, 360); kept across resets.
  float getCurrentHorizontalAngle() const { return current_horizontal_angle_deg_; }

 protected:
  void scan(const Pose3D& relative_pose, const Pose3D& body_pose, double dt_s,
            std::vector<float>& points, std::vector<int32_t>& segmentation) override;

 private:
  // A laser direction in the sensor frame, from its azimuth; the elevation comes per channel.
  struct Azimuth {
    float cos_a;
    float sin_a;
  };
  // What every laser of one scan shares.
  struct ScanFrame {
    Pose3D sensor_pose;
    Eigen::Matrix3f sensor_to_world;
    Eigen::Vector3d start;
    float range_m;
    bool sensor_local;
  };
  // The points and stencils of one range of lasers, in laser order.
  struct RangeOutput {
    std::vector<float> points;
    std::vector<int32_t> segmentation;
  };

  void buildElevations();
  // Traces lasers [begin, end) of the scan (channel by channel, the in-view azimuths within
  // each) as one batch into `out`. Runs on several threads at once for different ranges, so it
  // writes nothing but `out`.
  void traceRange(size_t begin, size_t end, const ScanFrame& frame, RangeOutput& out) const;

  const WorldTracer& tracer_;
  WorldActorId vehicle_actor_;
  NedEngineTransform ned_transform_;
  std::vector<float> elevations_deg_;
  float current_horizontal_angle_deg_ = 0;
  // The in-view azimuths of the current scan, shared by every channel; reused between scans.
  std::vector<Azimuth> azimuths_;
  // The sine and cosine of each channel's elevation.
  std::vector<Azimuth> channel_elevations_;
  // One output per range of a scan, kept between scans so their buffers are reused.
  std::vector<RangeOutput> ranges_;
};

}  // namespace qalt
