#include "corelib/sensors/traced_lidar_sensor.h"

#include <cmath>
#include <utility>

#include "corelib/foundation/platform/user_messages.h"
#include "corelib/foundation/rotations.h"
#include "corelib/physics/frame_transforms.h"

namespace qalt {
namespace {

constexpr float kDegreesToRadians = 0.017453292519943295f;
constexpr size_t kTraceBatchSize = 2048;

bool inHorizontalView(float azimuth, float start, float end) {
  if (start >= end) {
    return azimuth >= start || azimuth <= end;
  }
  return start <= azimuth && azimuth <= end;
}

}  // namespace

TracedLidarSensor::TracedLidarSensor(const SensorSettings& settings,
                                     const std::string& simmode_name, const WorldTracer& tracer,
                                     WorldActorId vehicle_actor,
                                     const NedEngineTransform& ned_transform)
    : LidarSensor(settings, simmode_name),
      tracer_(tracer),
      vehicle_actor_(vehicle_actor),
      ned_transform_(ned_transform) {
  buildElevations();
}

TracedLidarSensor::TracedLidarSensor(std::string sensor_name, const LidarSpec& spec,
                                     const WorldTracer& tracer, WorldActorId vehicle_actor,
                                     const NedEngineTransform& ned_transform)
    : LidarSensor(std::move(sensor_name), spec),
      tracer_(tracer),
      vehicle_actor_(vehicle_actor),
      ned_transform_(ned_transform) {
  buildElevations();
}

void TracedLidarSensor::buildElevations() {
  const LidarSpec& spec = getSpec();
  const uint32_t n = spec.number_of_channels;
  const float step =
      n >= 2 ? (spec.vertical_fov_upper - spec.vertical_fov_lower) / static_cast<float>(n - 1) : 0;
  elevations_deg_.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    elevations_deg_[i] = spec.vertical_fov_upper - static_cast<float>(i) * step;
  }
}

void TracedLidarSensor::scan(const Pose3D& relative_pose, const Pose3D& body_pose, double dt_s,
                             std::vector<float>& points, std::vector<int32_t>& segmentation) {
  points.clear();
  segmentation.clear();
  const LidarSpec& spec = getSpec();

  // How many lasers per channel this sample fires.
  const double wanted = std::round(static_cast<double>(spec.points_per_second) * dt_s);
  uint32_t total = 0;
  if (wanted > kMaxPointsPerScan) {
    platform::getUserMessages().logMessageText("Lidar: ", "Capping number of points to scan",
                                               platform::UserMessageLevel::kFailure, 60);
    total = kMaxPointsPerScan;
  } else if (wanted > 0) {
    total = static_cast<uint32_t>(wanted);
  }
  const uint32_t per_channel = static_cast<uint32_t>(
      std::lround(static_cast<float>(total) / static_cast<float>(spec.number_of_channels)));
  if (per_channel == 0) {
    return;
  }

  // The azimuths swept since the previous sample that lie in the horizontal field of view; the
  // same for every channel.
  const float fov_start = std::fmod(spec.horizontal_fov_start + 360.0f, 360.0f);
  const float fov_end = std::fmod(spec.horizontal_fov_end + 360.0f, 360.0f);
  const float sweep = static_cast<float>(spec.rotations_per_second * 360.0 * dt_s);
  const float azimuth_step = sweep / static_cast<float>(per_channel);
  azimuths_.clear();
  for (uint32_t j = 0; j < per_channel; ++j) {
    const float azimuth =
        std::fmod(azimuth_step * static_cast<float>(j) + current_horizontal_angle_deg_, 360.0f);
    if (inHorizontalView(azimuth, fov_start, fov_end)) {
      const float radians = azimuth * kDegreesToRadians;
      azimuths_.push_back({std::cos(radians), std::sin(radians)});
    }
  }

  // A laser at azimuth a and elevation e points along yaw a, pitch e of the sensor frame:
  // (cos e cos a, cos e sin a, -sin e); the body's and the mounting orientation take it to NED.
  ScanFrame frame;
  frame.sensor_pose = composePose(relative_pose, body_pose);
  Quatf ray_base = body_pose.orientation * relative_pose.orientation;
  if (ray_base.squaredNorm() > 0) {
    ray_base.normalize();
  }
  frame.sensor_to_world = ray_base.toRotationMatrix();
  frame.start = ned_transform_.toEngineUnits(frame.sensor_pose.position);
  frame.range_m = spec.range;
  frame.sensor_local = getDataFrame() == DataFrameKind::kSensorLocalFrame;
  channel_elevations_.clear();
  for (const float elevation : elevations_deg_) {
    const float e = elevation * kDegreesToRadians;
    channel_elevations_.push_back({std::cos(e), std::sin(e)});
  }

  // The lasers are traced in ranges of a few thousand, spread over the tracer's threads so that
  // a sample at the point cap does not hold up the physics step; each range keeps its own
  // points, joined below in laser order, so the cloud is the one a single thread would make.
  const size_t laser_count = elevations_deg_.size() * azimuths_.size();
  const size_t range_count = (laser_count + kTraceBatchSize - 1) / kTraceBatchSize;
  if (ranges_.size() < range_count) {
    ranges_.resize(range_count);
  }
  tracer_.forEachRange(laser_count, kTraceBatchSize, [&](size_t begin, size_t end) {
    traceRange(begin, end, frame, ranges_[begin / kTraceBatchSize]);
  });
  size_t point_count = 0;
  for (size_t r = 0; r < range_count; ++r) {
    point_count += ranges_[r].segmentation.size();
  }
  points.reserve(3 * point_count);
  segmentation.reserve(point_count);
  for (size_t r = 0; r < range_count; ++r) {
    points.insert(points.end(), ranges_[r].points.begin(), ranges_[r].points.end());
    segmentation.insert(segmentation.end(), ranges_[r].segmentation.begin(),
                        ranges_[r].segmentation.end());
  }

  current_horizontal_angle_deg_ = std::fmod(sweep + current_horizontal_angle_deg_, 360.0f);
}

void TracedLidarSensor::traceRange(size_t begin, size_t end, const ScanFrame& frame,
                                   RangeOutput& out) const {
  out.points.clear();
  out.segmentation.clear();
  // Per thread, so that ranges traced at once never share them and none allocates per scan.
  thread_local std::vector<TraceSegment> segments;
  thread_local std::vector<TraceHitRecord> hits;
  const size_t count = end - begin;
  segments.resize(count);
  hits.resize(count);
  const size_t per_channel = azimuths_.size();
  for (size_t k = begin; k < end; ++k) {
    const Azimuth& elevation = channel_elevations_[k / per_channel];
    const Azimuth& azimuth = azimuths_[k % per_channel];
    const Vec3f direction =
        frame.sensor_to_world *
        Vec3f(elevation.cos_a * azimuth.cos_a, elevation.cos_a * azimuth.sin_a, -elevation.sin_a);
    segments[k - begin].start = frame.start;
    segments[k - begin].end =
        ned_transform_.toEngineUnits(frame.sensor_pose.position + direction * frame.range_m);
  }
  tracer_.lineTraceSingleBatch(vehicle_actor_, segments.data(), count, hits.data(), vehicle_actor_,
                               kVisibilityTraceChannel);
  for (size_t i = 0; i < count; ++i) {
    const TraceHitRecord& hit = hits[i];
    if (!hit.blocking_hit) {
      continue;
    }
    Vec3f point = ned_transform_.toLocalNed(hit.impact_point);
    if (frame.sensor_local) {
      point = worldToBodyFrame(point - frame.sensor_pose.position, frame.sensor_pose.orientation);
    }
    out.points.push_back(point.x());
    out.points.push_back(point.y());
    out.points.push_back(point.z());
    out.segmentation.push_back(hit.actor != kNoWorldActor ? hit.stencil : -1);
  }
}

}  // namespace qalt
