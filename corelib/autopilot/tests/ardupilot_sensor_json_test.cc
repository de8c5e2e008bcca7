// The sensor line ArduPilot reads: exact text for a table of sensor sets, the remote-control
// channels and their decimals, and a lidar cloud cut to whole points that fit.

#include "corelib/autopilot/ardupilot/ardupilot_sensor_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qalt::testing {
namespace {

// Left without its closing brace, so that a case can append further members and then "}\n". The
// last acceleration reads -9.8066502 because that is what the float nearest to -9.80665 gives at
// seven decimals.
const std::string kImuPose =
    "{\"timestamp\": 123456,\"imu\": {\"angular_velocity\": [0.1000000,-0.2000000,0.3000000],"
    "\"linear_acceleration\": [0.0000000,0.2500000,-9.8066502]},"
    "\"pose\": {\"pitch\": 0.0000000,\"roll\": 0.0000000,\"yaw\": 0.0000000}";
// Starts with a comma because it always follows kImuPose. The velocity is a member beside "gps",
// not inside it. The numbers are those of homeFix(), so the two change together.
const std::string kGps =
    ",\"gps\": {\"lat\": 47.6414680,\"lon\": -122.1401650,\"alt\": 122.000},"
    "\"velocity\": {\"world_linear_velocity\": [1.500,-0.250,0.000]}";

// The identity orientation gives the three zero angles of kImuPose. The GPS, RC, range and lidar
// members stay unset, which leaves them out of the line.
ArduPilotSensorFrame imuOnly() {
  ArduPilotSensorFrame frame;
  frame.timestamp_us = 123456;
  frame.imu.orientation = Quatf(1, 0, 0, 0);
  frame.imu.angular_velocity = Vec3f(0.1f, -0.2f, 0.3f);
  frame.imu.linear_acceleration = Vec3f(0, 0.25f, -9.80665f);
  return frame;
}

GpsData homeFix() {
  GpsData gps;
  gps.gnss.geo_point = GeoPoint(47.641468, -122.140165, 122);
  gps.gnss.velocity = Vec3f(1.5f, -0.25f, 0);
  return gps;
}

// The expected channels run roll, yaw, throttle, pitch, then switch bits 0 to 7. Roll 0.5 becomes
// (0.5 + 1) / 2 = 0.75, while the same pitch value becomes (1 - 0.5) / 2 = 0.25, so equal inputs
// show that pitch is reversed.
RCData sticks() {
  RCData rc;
  rc.roll = 0.5f;
  rc.yaw = -1;
  rc.throttle = 0;
  rc.pitch = 0.5f;
  rc.switches = 0x85;  // bits 0, 2 and 7
  rc.is_valid = true;
  return rc;
}

TEST(ArduPilotSensorJsonTest, WritesExactlyTheMembersTheSensorSetHas) {
  struct Case {
    const char* name;
    ArduPilotSensorFrame frame;
    std::string line;
  };
  ArduPilotSensorFrame with_gps = imuOnly();
  with_gps.gps = homeFix();
  ArduPilotSensorFrame with_rc = with_gps;
  with_rc.rc = sticks();
  ArduPilotSensorFrame rc_without_gps = imuOnly();
  rc_without_gps.rc = sticks();
  ArduPilotSensorFrame with_ranges = imuOnly();
  with_ranges.distances = std::vector<float>{7.5f, 0.25f};
  ArduPilotSensorFrame no_qualifying = imuOnly();
  // A list that is set but empty is not the same as one left unset: it still writes its member,
  // with an empty array.
  no_qualifying.distances = std::vector<float>{};
  no_qualifying.lidar = std::vector<float>{};
  ArduPilotSensorFrame with_lidar = with_gps;
  with_lidar.distances = std::vector<float>{3};
  with_lidar.lidar = std::vector<float>{1, 2, 3, -4.5f, 5, 6};
  ArduPilotSensorFrame rolled = imuOnly();
  // A turn of 0.3 rad has the half angle 0.15, so w = cos 0.15 and x = sin 0.15.
  rolled.imu.orientation = Quatf(0.98877108f, 0.14943813f, 0, 0);  // 0.3 rad about x

  const Case cases[] = {
      {"IMU only", imuOnly(), kImuPose + "}\n"},
      {"with GPS", with_gps, kImuPose + kGps + "}\n"},
      {"GPS and RC: 3 decimals", with_rc,
       kImuPose + kGps +
           ",\"rc\": {\"channels\": [0.750,0.000,0.500,0.250,1.000,0.000,1.000,0.000,0.000,"
           "0.000,0.000,1.000]}}\n"},
      {"RC without GPS: 7 decimals", rc_without_gps,
       kImuPose + ",\"rc\": {\"channels\": [0.7500000,0.0000000,0.5000000,0.2500000,1.0000000,"
                  "0.0000000,1.0000000,0.0000000,0.0000000,0.0000000,0.0000000,1.0000000]}}\n"},
      {"rangefinders", with_ranges, kImuPose + ",\"rng\": {\"distances\": [7.500,0.250]}}\n"},
      {"sensors that all refuse an outside controller", no_qualifying,
       kImuPose + ",\"rng\": {\"distances\": []},\"lidar\": {\"point_cloud\": []}}\n"},
      {"lidar", with_lidar,
       kImuPose + kGps +
           ",\"rng\": {\"distances\": [3.000]},"
           "\"lidar\": {\"point_cloud\": [1.000,2.000,3.000,-4.500,5.000,6.000]}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArduPilotSensorText text = formatArduPilotSensorJson(c.frame);
    EXPECT_EQ(text.line, c.line);
    EXPECT_EQ(text.dropped_points, 0u);
  }

  // Angles are in radians, pitch first.
  const std::string line = formatArduPilotSensorJson(rolled).line;
  // The searched text ends just before the roll value, so the number starts at at + pose.size().
  // Nine characters cover one digit, the point and seven decimals, as in 0.3000000.
  const std::string pose = "\"pose\": {\"pitch\": 0.0000000,\"roll\": ";
  const size_t at = line.find(pose);
  ASSERT_NE(at, std::string::npos) << line;
  EXPECT_NEAR(std::stod(line.substr(at + pose.size(), 9)), 0.3, 2e-7);
}

TEST(ArduPilotSensorJsonTest, ALidarCloudIsCutToTheWholePointsThatFit) {
  ArduPilotSensorFrame frame = imuOnly();
  frame.lidar = std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::string whole = formatArduPilotSensorJson(frame).line;

  // One byte short of the whole cloud: the third point goes, not a part of it.
  const ArduPilotSensorText cut = formatArduPilotSensorJson(frame, whole.size() - 1);
  // The count is in points, not floats: 7, 8 and 9 together are one dropped point.
  EXPECT_EQ(cut.dropped_points, 1u);
  EXPECT_EQ(cut.line, kImuPose +
                          ",\"lidar\": {\"point_cloud\": [1.000,2.000,3.000,4.000,5.000,"
                          "6.000]}}\n");

  // At nine bytes for each "-123.456,", these 60,000 floats need about 540,000 bytes, far more
  // than one datagram carries.
  std::vector<float> big(3 * 20000, -123.456f);
  frame.lidar = big;
  const ArduPilotSensorText datagram = formatArduPilotSensorJson(frame);
  EXPECT_LE(datagram.line.size(), kMaxUdpPayload);
  // One more point would take 27 bytes with its commas, so fewer than 30 unused bytes means the
  // cut wastes no room beyond a small margin.
  EXPECT_GT(datagram.line.size(), kMaxUdpPayload - 30);  // no more whole point would fit
  EXPECT_GT(datagram.dropped_points, 0u);
  // The tail shows that the last number is complete and that the array, the lidar object and the
  // line are still closed after a cut.
  EXPECT_EQ(datagram.line.substr(datagram.line.size() - 6), "56]}}\n");
}

}  // namespace
}  // namespace qalt::testing
