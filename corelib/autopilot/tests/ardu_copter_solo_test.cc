// The ArduCopter-Solo connector: the sensor datagram's layout for a table of readings, the rotor
// datagram from a firmware played over loopback UDP (sizes, bind address, scaling), the sensor
// datagram on the wire each step, refused settings, and the vehicle factory's maker.

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/autopilot/px4/ardu_copter_solo_airframe.h"
#include "corelib/autopilot/px4/ardu_copter_solo_api.h"
#include "corelib/autopilot/px4/solo_datagrams.h"
#include "corelib/autopilot/tests/airframe_rig.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/sensors/sensor_builder.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt::testing {
namespace {

using dadizuradu::testing_util::freePort;
using dadizuradu::testing_util::UdpPeer;

// Degrees per radian, 180/π: multiplying by it turns radians into degrees, dividing turns degrees
// into radians.
constexpr double kDeg = 57.29577951308232;

// Reads the datagram back independently of the packer: little-endian, byte by byte.
uint64_t readUint(const uint8_t* bytes, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    // Widened to 64 bits before the shift, because a uint8_t is promoted to int and a shift by 32
    // or more would be undefined. The bytes 08 07 give 0x0708.
    value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  }
  return value;
}
double readDouble(const uint8_t* bytes) {
  const uint64_t bits = readUint(bytes, 8);
  double value = 0;
  // Copies the bit pattern instead of casting the pointer, which would break the aliasing rules
  // and might read a misaligned double.
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// The members stand in wire order, since readSensorDatagram() fills them by position: 8 bytes of
// time, 17 doubles and 4 bytes of magic make 8 + 136 + 4 = 148. Moving a member here without
// moving its offset there would mix up the readings.
struct SensorFields {
  uint64_t time_us;
  double lat, lon, alt, yaw_rad, vn, ve, vd, ax, ay, az;
  double roll_rate, pitch_rate, yaw_rate, roll, pitch, yaw, speed;
  uint32_t magic;
};

// Reads up to offset 147 without a length check, so callers first assert that the datagram has 148
// bytes.
SensorFields readSensorDatagram(const uint8_t* d) {
  return {readUint(d, 8),
          readDouble(d + 8),
          readDouble(d + 16),
          readDouble(d + 24),
          readDouble(d + 32),
          readDouble(d + 40),
          readDouble(d + 48),
          readDouble(d + 56),
          readDouble(d + 64),
          readDouble(d + 72),
          readDouble(d + 80),
          readDouble(d + 88),
          readDouble(d + 96),
          readDouble(d + 104),
          readDouble(d + 112),
          readDouble(d + 120),
          readDouble(d + 128),
          readDouble(d + 136),
          static_cast<uint32_t>(readUint(d + 144, 4))};
}

// Writes each value low byte first, so 1500 (0x05DC) becomes DC 05. Fourteen values make the 28
// bytes the connector accepts; eleven make 22, a size it refuses.
std::string rotorDatagram(std::vector<uint16_t> pwm) {
  std::string bytes;
  for (uint16_t value : pwm) {
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes;
}

// Packs one set of GPS and IMU readings under four orientations and checks the bytes through the
// independent reader. The position, velocity and acceleration stay the same, so only angles and
// rates differ between cases.
TEST(SoloSensorDatagramTest, LaysOutEachReadingAsTheFirmwareReadsIt) {
  struct Case {
    const char* name;
    Quatf orientation;
    Vec3f rates;                             // body p, q, r in rad/s
    double roll, pitch, yaw;                 // expected, degrees
    double roll_rate, pitch_rate, yaw_rate;  // expected, degrees/s
  };
  // A unit quaternion for a turn by θ holds cos(θ/2) and sin(θ/2), hence the factor 0.5 before the
  // conversion to radians.
  const float c30 = std::cos(0.5f * 30 / kDeg), s30 = std::sin(0.5f * 30 / kDeg);
  const float c45 = std::cos(0.5f * 90 / kDeg), s45 = std::sin(0.5f * 90 / kDeg);
  const float c20 = std::cos(0.5f * 20 / kDeg), s20 = std::sin(0.5f * 20 / kDeg);
  const double sin30 = 0.5, cos30 = std::sqrt(3.0) / 2, tan20 = std::tan(20 / kDeg);
  // The expected rates are Euler rates, which differ from the body rates once the vehicle tilts.
  // Rolled 30 degrees with q = 0.2 and r = 0.4, the pitch rate is 0.2 · 0.866 - 0.4 · 0.5 = -0.027
  // rad/s, about -1.5 degrees/s. Pitched 20 degrees with p = 0.1 and r = 0.3, the roll rate is 0.1
  // + 0.364 · 0.3 = 0.209 rad/s, about 12 degrees/s.
  const Case cases[] = {
      {"level: rates are the body rates", Quatf(1, 0, 0, 0), Vec3f(0.1f, -0.2f, 0.3f), 0, 0, 0,
       0.1 * kDeg, -0.2 * kDeg, 0.3 * kDeg},
      {"yawed a quarter turn", Quatf(c45, 0, 0, s45), Vec3f(0, 0, 0.5f), 0, 0, 90, 0, 0,
       0.5 * kDeg},
      {"rolled 30 degrees", Quatf(c30, s30, 0, 0), Vec3f(0, 0.2f, 0.4f), 30, 0, 0, 0,
       (0.2 * cos30 - 0.4 * sin30) * kDeg, (0.2 * sin30 + 0.4 * cos30) * kDeg},
      {"pitched 20 degrees", Quatf(c20, 0, s20, 0), Vec3f(0.1f, 0, 0.3f), 0, 20, 0,
       (0.1 + tan20 * 0.3) * kDeg, 0, 0.3 / std::cos(20 / kDeg) * kDeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpsData gps;
    gps.gnss.geo_point = GeoPoint(47.641468, -122.140165, 122.5f);
    // Chosen for a whole-number speed: √(9 + 16 + 144) = 13, so the speed field can be compared
    // exactly.
    gps.gnss.velocity = Vec3f(3, -4, 12);
    ImuData imu;
    imu.orientation = c.orientation;
    imu.angular_velocity = c.rates;
    // These fractions are exact in binary, so widening them from float to double loses nothing and
    // the checks below can use EXPECT_EQ.
    imu.linear_acceleration = Vec3f(0.25f, -0.5f, -9.75f);

    // Every byte of the time stamp differs, so a swapped byte order or a shifted field shows at
    // once.
    const SoloSensorDatagram datagram = packSoloSensorDatagram(0x0102030405060708ull, gps, imu);
    ASSERT_EQ(datagram.size(), 148u);
    const std::array<uint8_t, 8> stamp = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), datagram.begin()));
    // kSoloSensorMagic is 0x4C56414F; its low byte comes first on the wire.
    const std::array<uint8_t, 4> tail = {0x4F, 0x41, 0x56, 0x4C};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), datagram.begin() + 144));

    const SensorFields f = readSensorDatagram(datagram.data());
    EXPECT_EQ(f.lat, 47.641468);
    EXPECT_EQ(f.lon, -122.140165);
    EXPECT_EQ(f.alt, 122.5);
    EXPECT_EQ(f.vn, 3.0);
    EXPECT_EQ(f.ve, -4.0);
    EXPECT_EQ(f.vd, 12.0);
    EXPECT_EQ(f.speed, 13.0);
    EXPECT_EQ(f.ax, 0.25);
    EXPECT_EQ(f.ay, -0.5);
    EXPECT_EQ(f.az, -9.75);
    // Angles and rates pass through float quaternions and trigonometry, so they get a tolerance in
    // degrees; yaw in radians gets the same one divided by kDeg.
    const double tol = 1e-4;
    EXPECT_NEAR(f.roll, c.roll, tol);
    EXPECT_NEAR(f.pitch, c.pitch, tol);
    EXPECT_NEAR(f.yaw, c.yaw, tol);
    EXPECT_NEAR(f.yaw_rad, c.yaw / kDeg, tol / kDeg);
    EXPECT_NEAR(f.roll_rate, c.roll_rate, tol);
    EXPECT_NEAR(f.pitch_rate, c.pitch_rate, tol);
    EXPECT_NEAR(f.yaw_rate, c.yaw_rate, tol);
    EXPECT_EQ(f.magic, kSoloSensorMagic);
  }
}

TEST(SoloSensorDatagramTest, ARotorDatagramOfAnyOtherSizeIsRefused) {
  std::array<float, kSoloRotorCount> pwm{};
  // A marker that none of the refused datagrams would produce, so a write to the first element
  // before the size check would show.
  pwm.fill(7);
  // 27 and 29 sit one byte either side of the accepted 28, and 0 covers an empty datagram.
  for (size_t size : {0u, 22u, 27u, 29u, 148u}) {
    EXPECT_FALSE(unpackSoloRotorDatagram(std::vector<uint8_t>(size, 0x10), pwm)) << size;
  }
  EXPECT_EQ(pwm[0], 7.0f);
  // Fourteen values fill the 28 bytes, but only the first eight are unpacked, so no 9 may appear.
  // 0x0102 must read as 258, which proves the byte order, and 65535 must stay unsigned; nothing is
  // scaled at this stage.
  const std::string bytes =
      rotorDatagram({1000, 1500, 2000, 1100, 0x0102, 65535, 0, 1, 9, 9, 9, 9, 9, 9});
  EXPECT_TRUE(unpackSoloRotorDatagram(std::vector<uint8_t>(bytes.begin(), bytes.end()), pwm));
  const std::array<float, kSoloRotorCount> expected = {1000, 1500, 2000, 1100, 258, 65535, 0, 1};
  EXPECT_EQ(pwm, expected);
}

// Records log lines so a test can wait for the one a handler writes.
class RecordingLogger : public common_utils::Utils::Logger {
 public:
  // Handlers may log from the link's own thread while the test reads the lines, hence the lock.
  void log(int level, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(level, message);
  }
  // Searches all lines recorded so far, so a message logged before the call counts too. Level and
  // text must match exactly; false means 20 s passed without a match.
  bool waitFor(int level, const std::string& message) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock ends with this inner block, before the sleep, so log() can add the awaited line
        // between two looks.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
          if (line.first == level && line.second == message) {
            return true;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

MavLinkConnectionSettings soloSettings(int control_port) {
  MavLinkConnectionSettings settings;
  settings.udp_address = "127.0.0.1";
  // The firmware peer in these tests is never told this port, so sensor data can reach it only if
  // the connector answers the address that spoke.
  settings.udp_port = 14560;
  // Another loopback address than "UdpIp", so a datagram that arrives proves the bind.
  settings.local_host_ip = "127.0.0.3";
  settings.control_port_local = control_port;
  return settings;
}

using SoloRig = AirframeRig<ArduCopterSoloAirframe, ArduCopterSoloMavLinkApi>;

// Routes the log to log_ for the length of one test. A rig built in a test body is destroyed
// before the fixture, so the connector is gone by the time the previous logger returns and log_
// ends.
class ArduCopterSoloLinkTest : public ::testing::Test {
 protected:
  ArduCopterSoloLinkTest() { previous_ = common_utils::Utils::getSetLogger(&log_); }
  ~ArduCopterSoloLinkTest() override { common_utils::Utils::getSetLogger(previous_); }

  // Waits until the rotor reads `value` (the handler runs on the link's own thread).
  static bool waitForRotor(ArduCopterSoloMavLinkApi& api, unsigned rotor, float value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The comparison is exact, so callers must pass the very float the scaling yields, such as
    // 0.2f for 1200 µs. The deadline matters only when the value never arrives.
    while (api.getActuation(rotor) != value && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return api.getActuation(rotor) == value;
  }

  RecordingLogger log_;
  common_utils::Utils::Logger* previous_ = nullptr;
  // Picked anew for each test, so that a test doesn't depend on a fixed port being free.
  const uint16_t control_port_ = freePort(SOCK_DGRAM);
  UdpPeer firmware_{"127.0.0.1"};
};

TEST_F(ArduCopterSoloLinkTest, RotorPwmBecomesOutputsAndOtherSizesChangeNothing) {
  SoloRig rig(soloSettings(control_port_));
  std::string message;
  ASSERT_TRUE(rig.api->isReadyToFly(message)) << message;

  // Outputs are (PWM - 1000) / 1000: 1000 gives 0, 1250 gives 0.25 and 2000 gives 1. The last six
  // values must have no effect.
  firmware_.sendTo(
      control_port_,
      rotorDatagram({1000, 1500, 2000, 1100, 1250, 1750, 1000, 2000, 1, 2, 3, 4, 5, 6}),
      "127.0.0.3");
  // Rotor 7 is set with the others under one lock.
  ASSERT_TRUE(waitForRotor(*rig.api, 7, 1.0f));
  const float expected[] = {0.0f, 0.5f, 1.0f, 0.1f, 0.25f, 0.75f, 0.0f, 1.0f};
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_NEAR(rig.api->getActuation(i), expected[i], 1e-6f) << i;
  }
  // Index 8 is past the eight rotors and reads 0, though the datagram did hold a ninth value.
  EXPECT_EQ(rig.api->getActuation(8), 0.0f);

  // Eleven values are 22 bytes. If they were taken, each output would become 0.9 and differ from
  // what is expected.
  firmware_.sendTo(control_port_, rotorDatagram(std::vector<uint16_t>(11, 1900)), "127.0.0.3");
  // The log line is the sign that the datagram has been handled; without this wait the check below
  // could pass simply because it ran too early.
  ASSERT_TRUE(
      log_.waitFor(-2, "Got rotor control message of size 22 when we were expecting size 28"));
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_NEAR(rig.api->getActuation(i), expected[i], 1e-6f) << i;
  }
}

TEST_F(ArduCopterSoloLinkTest, EachStepSendsTheSensorDatagramToTheFirmwareThatSpoke) {
  SoloRig rig(soloSettings(control_port_));
  firmware_.sendTo(control_port_, rotorDatagram(std::vector<uint16_t>(14, 1200)), "127.0.0.3");
  // Makes sure the connector has heard the firmware, and so has somewhere to send, before the
  // first step.
  ASSERT_TRUE(waitForRotor(*rig.api, 0, 0.2f));

  for (int i = 0; i < 3; ++i) {
    rig.step();
    // The steppable clock stands still between steps, so it still shows the time the datagram was
    // stamped with. Each step adds 0.003 s, or 3000 µs.
    const uint64_t now_us = static_cast<uint64_t>(rig.clock->nowNanos()) / 1000;
    const GpsData gps = rig.api->getGpsData("");
    std::string bytes;
    uint16_t from = 0;
    std::string from_host;
    ASSERT_TRUE(firmware_.receive(bytes, from, 20000, &from_host));
    // Sensor data leaves from the same address and port that receives the rotor datagrams.
    EXPECT_EQ(from, control_port_);
    EXPECT_EQ(from_host, "127.0.0.3");
    ASSERT_EQ(bytes.size(), 148u);
    const SensorFields f = readSensorDatagram(reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(f.time_us, now_us);
    EXPECT_EQ(f.lat, gps.gnss.geo_point.latitude);
    EXPECT_EQ(f.lon, gps.gnss.geo_point.longitude);
    EXPECT_EQ(f.magic, kSoloSensorMagic);
  }
  EXPECT_TRUE(log_.waitFor(0,
                           "Using UDP port 14560, local IP 127.0.0.3, remote IP 127.0.0.1 "
                           "for sending sensor data"));
}

TEST_F(ArduCopterSoloLinkTest, WithoutAGpsNothingIsSent) {
  SoloRig rig(soloSettings(control_port_), "gps");
  firmware_.sendTo(control_port_, rotorDatagram(std::vector<uint16_t>(14, 1200)), "127.0.0.3");
  // The link works in the receiving direction, so the silence below comes from the missing GPS and
  // not from an unknown peer.
  ASSERT_TRUE(waitForRotor(*rig.api, 0, 0.2f));
  rig.step();
  rig.step();
  std::string bytes;
  uint16_t from = 0;
  // Success means waiting the whole time out, hence a much shorter limit than where a datagram is
  // expected.
  EXPECT_FALSE(firmware_.receive(bytes, from, 300));
}

// Bad settings don't throw here: the connector is still built, and isReadyToFly() returns false
// with the reason. Each case spoils one field of otherwise valid settings.
TEST_F(ArduCopterSoloLinkTest, RefusedSettingsMakeTheVehicleNotReady) {
  struct Case {
    const char* name;
    void (*change)(MavLinkConnectionSettings&);
    const char* message;
  };
  const Case cases[] = {
      {"empty UdpIp",
       [](MavLinkConnectionSettings& s) {
         s.udp_address = "";
       },
       "Failed to connect: UdpIp setting is invalid."},
      {"UdpPort 0",
       [](MavLinkConnectionSettings& s) {
         s.udp_port = 0;
       },
       "Failed to connect: UdpPort setting has an invalid value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavLinkConnectionSettings settings = soloSettings(control_port_);
    c.change(settings);
    SoloRig rig(settings);
    std::string message;
    EXPECT_FALSE(rig.api->isReadyToFly(message));
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(ArduCopterSoloLinkTest, TheFactoryMakesASoloWhoseFlightCommandsNeedAVehicleLink) {
  SettingsJson entry;
  entry.loadJsonString(R"({"VehicleType": "ArduCopterSolo", "UdpIp": "127.0.0.1",
                           "UdpPort": 14560, "LocalHostIp": "127.0.0.1",
                           "ControlPortLocal": )" +
                       std::to_string(control_port_) + "}");
  std::unique_ptr<MavLinkVehicleSettings> vehicle = createMavLinkVehicleSettings(entry);
  vehicle->vehicle_name = "Solo";
  vehicle->vehicle_type = "ArduCopterSolo";
  createDefaultSensorSettings("Multirotor", vehicle->sensors);
  MultirotorMakers makers;
  // The table starts empty, so the maker must be added before makeMultirotorVehicleConfig() can
  // find one for this vehicle type.
  addArduCopterSoloAirframeMaker(makers);
  std::unique_ptr<MultirotorAirframe> airframe =
      makeMultirotorVehicleConfig(makers, *vehicle, std::make_shared<SensorBuilder>());
  EXPECT_EQ(airframe->rotor_count, 4u);
  EXPECT_FLOAT_EQ(airframe->mass, 0.8f);

  std::unique_ptr<VehicleActuationApi> api = airframe->makeVehicleApi();
  auto* solo = dynamic_cast<ArduCopterSoloMavLinkApi*>(api.get());
  ASSERT_NE(solo, nullptr);
  std::string message;
  EXPECT_TRUE(solo->isReadyToFly(message)) << message;
  // The datagram link alone makes the vehicle ready to fly, yet it doesn't count as the vehicle
  // connection that flight commands require.
  EXPECT_THROW(solo->checkVehicleConnected(), std::logic_error);

  firmware_.sendTo(control_port_, rotorDatagram(std::vector<uint16_t>(14, 1500)));
  EXPECT_TRUE(waitForRotor(*solo, 0, 0.5f));
}

}  // namespace
}  // namespace qalt::testing
