/*
 * Turns a sensor frame into the text line ArduPilot reads, and picks from a vehicle's sensors the
 * distances and lidar points that go into it. The formatter appends member by member to one string
 * through small helpers that write numbers and arrays. Size is checked only while lidar points are
 * added, so the cloud has to stay the last member. The two collectors return nothing when the
 * sensor kind is absent and an empty list when no sensor qualifies; only the first makes the
 * formatter leave the member out.
 */
#include "corelib/autopilot/ardupilot/ardupilot_sensor_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "corelib/sensors/distance_sensor.h"
#include "corelib/sensors/lidar_sensor.h"

namespace qalt {
namespace {

// Fixed notation; the process keeps the C locale, so the decimal point is a full stop.
void appendFixed(std::string& out, double value, int decimals) {
  char buffer[512];  // room for any finite double in %f
  const int n = std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
  // snprintf returns the length it wanted, or a negative number on error. The clamp keeps the
  // append to at most 511 characters and turns an error into no text.
  out.append(buffer, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof(buffer)) - 1)));
}

void appendArray(std::string& out, const float* values, size_t count, int decimals) {
  out.push_back('[');
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) {
      out.push_back(',');
    }
    appendFixed(out, values[i], decimals);
  }
  out.push_back(']');
}

void appendVector(std::string& out, const Vec3f& v, int decimals) {
  const float values[] = {v.x(), v.y(), v.z()};
  appendArray(out, values, 3, decimals);
}

}  // namespace

ArduPilotSensorText formatArduPilotSensorJson(const ArduPilotSensorFrame& frame, size_t max_size) {
  ArduPilotSensorText result;
  std::string& out = result.line;
  out = "{\"timestamp\": " + std::to_string(frame.timestamp_us);

  out += ",\"imu\": {\"angular_velocity\": ";
  appendVector(out, frame.imu.angular_velocity, 7);
  out += ",\"linear_acceleration\": ";
  appendVector(out, frame.imu.linear_acceleration, 7);
  out += "}";

  const float w = frame.imu.orientation.w();
  const float x = frame.imu.orientation.x();
  const float y = frame.imu.orientation.y();
  const float z = frame.imu.orientation.z();
  // Roll, pitch and yaw in radians from a unit quaternion. A quarter turn about z (w = z = 0.7071)
  // gives yaw = atan2(1, 0) = 1.5708, with roll and pitch 0.
  const float roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
  // Rounding can push the sine just past 1 near straight up or down, where asin would give NaN.
  const float pitch = std::asin(std::clamp(2 * (w * y - x * z), -1.0f, 1.0f));
  const float yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
  out += ",\"pose\": {\"pitch\": ";
  appendFixed(out, pitch, 7);
  out += ",\"roll\": ";
  appendFixed(out, roll, 7);
  out += ",\"yaw\": ";
  appendFixed(out, yaw, 7);
  out += "}";

  if (frame.gps) {
    const GnssFix& fix = frame.gps->gnss;
    out += ",\"gps\": {\"lat\": ";
    appendFixed(out, fix.geo_point.latitude, 7);
    out += ",\"lon\": ";
    appendFixed(out, fix.geo_point.longitude, 7);
    out += ",\"alt\": ";
    appendFixed(out, fix.geo_point.altitude, 3);
    // The velocity is taken from the GPS fix too, so without a GPS both members are absent.
    out += "},\"velocity\": {\"world_linear_velocity\": ";
    appendVector(out, fix.velocity, 3);
    out += "}";
  }

  if (frame.rc) {
    const RCData& rc = *frame.rc;
    // Scales -1..1 to 0..1, so a centred stick gives 0.5. Pitch is reversed: 1 gives 0 and -1
    // gives 1.
    float channels[12] = {(rc.roll + 1) * 0.5f, (rc.yaw + 1) * 0.5f, (rc.throttle + 1) * 0.5f,
                          0.5f - rc.pitch * 0.5f};
    for (int bit = 0; bit < 8; ++bit) {
      // Bit 0 goes to index 4 and bit 7 to index 11: a switches value of 5 sets indexes 4 and 6 to
      // 1.
      channels[4 + bit] = static_cast<float>((rc.switches >> bit) & 1);
    }
    out += ",\"rc\": {\"channels\": ";
    appendArray(out, channels, 12, frame.gps ? 3 : 7);
    out += "}";
  }

  if (frame.distances) {
    out += ",\"rng\": {\"distances\": ";
    appendArray(out, frame.distances->data(), frame.distances->size(), 3);
    out += "}";
  }

  const std::string end = "}\n";
  if (frame.lidar) {
    const std::vector<float>& cloud = *frame.lidar;
    const std::string close = "]}";
    out += ",\"lidar\": {\"point_cloud\": [";
    // One or two floats left over after the last whole point are neither sent nor counted as
    // dropped.
    const size_t points = cloud.size() / 3;
    size_t written = 0;
    std::string point;
    for (; written < points; ++written) {
      point.clear();
      for (size_t k = 0; k < 3; ++k) {
        if (written != 0 || k != 0) {
          point.push_back(',');
        }
        appendFixed(point, cloud[3 * written + k], 3);
      }
      // Counts the four closing bytes in advance, so a cut line is still complete JSON. The
      // point's leading comma is in its text, so dropping the point leaves no stray comma.
      if (out.size() + point.size() + close.size() + end.size() > max_size) {
        break;
      }
      out += point;
    }
    result.dropped_points = points - written;
    out += close;
  }
  out += end;
  return result;
}

std::optional<std::vector<float>> externalDistances(const SensorSet& sensors) {
  const uint32_t count = sensors.countOfKind(SensorKind::Distance);
  if (count == 0) {
    return std::nullopt;
  }
  std::vector<float> distances;
  for (uint32_t i = 0; i < count; ++i) {
    SimSensor* sensor = sensors.getByKind(SensorKind::Distance, i);
    auto* distance = dynamic_cast<DistanceSensorBase*>(sensor);
    auto* configured = dynamic_cast<DistanceSensor*>(sensor);
    // A sensor that is not a DistanceSensor has no such setting to consult here and is included.
    if (distance != nullptr &&
        (configured == nullptr || configured->getSpec().external_controller)) {
      distances.push_back(distance->getOutput().distance);
    }
  }
  return distances;
}

std::optional<std::vector<float>> externalLidarCloud(const SensorSet& sensors) {
  const uint32_t count = sensors.countOfKind(SensorKind::Lidar);
  if (count == 0) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < count; ++i) {
    SimSensor* sensor = sensors.getByKind(SensorKind::Lidar, i);
    auto* lidar = dynamic_cast<LidarBase*>(sensor);
    auto* configured = dynamic_cast<LidarSensor*>(sensor);
    if (lidar != nullptr && (configured == nullptr || configured->getSpec().external_controller)) {
      return lidar->getOutput().point_cloud;
    }
  }
  return std::vector<float>();
}

}  // namespace qalt
