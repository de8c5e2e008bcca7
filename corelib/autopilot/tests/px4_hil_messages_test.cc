// What the PX4 connector puts on the wire each step (HIL_SENSOR, HIL_GPS, DISTANCE_SENSOR,
// SYSTEM_TIME) against the sensors' outputs, and how PX4's actuator and heartbeat messages
// reach the rotors and the HIL mode. The test steps the connector itself against a scripted PX4
// that never answers the sensor messages, so lock-step stays off.

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/autopilot/tests/px4_test_rig.h"
#include "corelib/autopilot/tests/scripted_px4.h"
#include "mavlink/messages/mavlink_commands.h"
#include "mavlink/messages/mavlink_messages.h"

namespace qalt::testing {
namespace {

using dadizuradu::MavLinkDistanceSensor;
using dadizuradu::MavLinkHilActuatorControls;
using dadizuradu::MavLinkHilControls;
using dadizuradu::MavLinkHilGps;
using dadizuradu::MavLinkHilSensor;
using dadizuradu::MavLinkMessage;
using dadizuradu::MavLinkSystemTime;

template <typename T>
T decoded(const MavLinkMessage& frame) {
  T message;
  message.decode(frame);
  return message;
}

class Px4HilMessagesTest : public ::testing::Test {
 protected:
  Px4HilMessagesTest() {
    auto transport = std::make_unique<UdpTransport>();
    settings_ = udpSettings(transport->port());
    px4_ = std::make_unique<ScriptedPx4>(std::move(transport));
    px4_->answer = Px4Answer::kSilent;
    rig_ = std::make_unique<Px4Rig>(settings_, true);
    BodyKinematics moving;
    moving.position = Vec3f(1, 2, -3);
    moving.linear_velocity = Vec3f(3, -4, 1);
    rig_->kinematics.setState(moving);
  }

  // Steps until PX4 has the connector's first sensor message (the link is up by then).
  void stepUntilLinked() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (px4_->countOf(MavLinkHilSensor::kMessageId) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      rig_->step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(px4_->countOf(MavLinkHilSensor::kMessageId), 0u);
  }

  // Steps once and waits until PX4 has that step's sensor message. Steps so paced never flood
  // the link (a loaded machine drops datagrams on loopback once a socket's buffer is full), and
  // what the step sent after the sensor message follows it at once.
  void stepPaced() {
    const size_t sensors = px4_->countOf(MavLinkHilSensor::kMessageId);
    rig_->step();
    ASSERT_TRUE(px4_->waitForCount(MavLinkHilSensor::kMessageId, sensors + 1));
  }

  // The frame of the id whose time field the accessor reads as `time`, once it is in.
  template <typename T, typename Time>
  T frameAt(Time T::*field, uint64_t time) {
    auto frame = px4_->waitFor(T::kMessageId, [&](const MavLinkMessage& candidate) {
      return static_cast<uint64_t>(decoded<T>(candidate).*field) == time;
    });
    EXPECT_TRUE(frame.has_value()) << "no message " << T::kMessageId << " at " << time;
    return frame ? decoded<T>(*frame) : T();
  }

  uint64_t nowMicros() const { return static_cast<uint64_t>(rig_->clock->nowNanos()) / 1000; }
  // Milliseconds as the 32-bit time_boot_ms fields carry them.
  uint32_t nowMillis() const { return static_cast<uint32_t>(nowMicros() / 1000); }

  // Waits until getActuation(i) shows `expected` for every rotor.
  bool actuationBecomes(const std::vector<float>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (size_t i = 0; i < expected.size(); ++i) {
        all = all &&
              std::fabs(rig_->api->getActuation(static_cast<unsigned>(i)) - expected[i]) < 1e-6f;
      }
      if (all) {
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  MavLinkConnectionSettings settings_;
  std::unique_ptr<ScriptedPx4> px4_;
  std::unique_ptr<Px4Rig> rig_;
};

TEST_F(Px4HilMessagesTest, HilSensorCarriesTheSensorOutputsAndAnnouncesAResetOnce) {
  stepUntilLinked();
  rig_->step();
  const MavLinkHilSensor sensor = frameAt(&MavLinkHilSensor::time_usec, nowMicros());
  const ImuData imu = rig_->api->getImuData("");
  const MagnetometerData mag = rig_->api->getMagnetometerData("");
  const BarometerData baro = rig_->api->getBarometerData("");
  EXPECT_EQ(sensor.fields_updated, 7167u);
  EXPECT_EQ(sensor.xacc, imu.linear_acceleration.x());
  EXPECT_EQ(sensor.yacc, imu.linear_acceleration.y());
  EXPECT_EQ(sensor.zacc, imu.linear_acceleration.z());
  EXPECT_EQ(sensor.xgyro, imu.angular_velocity.x());
  EXPECT_EQ(sensor.ygyro, imu.angular_velocity.y());
  EXPECT_EQ(sensor.zgyro, imu.angular_velocity.z());
  EXPECT_EQ(sensor.xmag, mag.magnetic_field_body.x());
  EXPECT_EQ(sensor.ymag, mag.magnetic_field_body.y());
  EXPECT_EQ(sensor.zmag, mag.magnetic_field_body.z());
  EXPECT_EQ(sensor.abs_pressure, baro.pressure * 0.01f);
  EXPECT_EQ(sensor.pressure_alt, baro.altitude);
  EXPECT_EQ(sensor.diff_pressure, 0.0f);
  EXPECT_EQ(sensor.temperature, 0.0f);
  EXPECT_NE(sensor.zacc, 0.0f);  // gravity is felt: the outputs are real readings
  const MavLinkMessage frame = px4_->framesWithId(MavLinkHilSensor::kMessageId).back();
  EXPECT_EQ(frame.sysid, 142);
  EXPECT_EQ(frame.compid, 42);

  // A reset marks only the next sensor message.
  rig_->api->reset();
  rig_->step();
  EXPECT_EQ(frameAt(&MavLinkHilSensor::time_usec, nowMicros()).fields_updated, 2147483648u);
  rig_->step();
  EXPECT_EQ(frameAt(&MavLinkHilSensor::time_usec, nowMicros()).fields_updated, 7167u);
}

TEST_F(Px4HilMessagesTest, DistanceSensorCarriesCentimetresAndTheMountingQuaternion) {
  stepUntilLinked();
  rig_->step();
  const MavLinkDistanceSensor distance = frameAt(&MavLinkDistanceSensor::time_boot_ms, nowMillis());
  EXPECT_EQ(distance.current_distance, 750);
  EXPECT_EQ(distance.min_distance, 25);
  EXPECT_EQ(distance.max_distance, 3000);
  EXPECT_EQ(distance.type, 0);
  EXPECT_EQ(distance.id, 77);
  EXPECT_EQ(distance.orientation, 100);
  const Quatf mount = FixedRangeSensor::spec().relative_pose.orientation;
  EXPECT_EQ(distance.quaternion[0], mount.w());
  EXPECT_EQ(distance.quaternion[1], mount.x());
  EXPECT_EQ(distance.quaternion[2], mount.y());
  EXPECT_EQ(distance.quaternion[3], mount.z());
}

TEST_F(Px4HilMessagesTest, HilGpsFollowsEachNewFixInTheMessageUnits) {
  struct Case {
    Vec3f velocity;
    uint16_t cog;  // 0 when nearly still
  };
  const double kDeg = 180.0 / 3.14159265358979323846;
  const Case cases[] = {
      {Vec3f(3, -4, 1), static_cast<uint16_t>((std::atan2(-4.0, 3.0) * kDeg + 360) * 100)},
      {Vec3f(0.005f, 0.005f, 0), 0},
      {Vec3f(0, -1, 0), 27000},
  };
  stepUntilLinked();
  uint64_t last_fix = rig_->api->getGpsData("").gnss.time_utc;
  for (const Case& c : cases) {
    BodyKinematics state = rig_->kinematics.getState();
    state.linear_velocity = c.velocity;
    rig_->kinematics.setState(state);
    // Step until a fix with this velocity has gone out. Only a step that makes a new fix sends
    // one, so only such a step waits for its message.
    GpsData gps;
    std::optional<MavLinkHilGps> sent;
    for (int i = 0; i < 2000 && !sent; ++i) {
      ASSERT_NO_FATAL_FAILURE(stepPaced());
      gps = rig_->api->getGpsData("");
      if (!gps.is_valid || gps.gnss.time_utc == last_fix) {
        continue;
      }
      last_fix = gps.gnss.time_utc;
      auto frame = px4_->waitFor(MavLinkHilGps::kMessageId, [&](const MavLinkMessage& f) {
        return decoded<MavLinkHilGps>(f).time_usec == nowMicros();
      });
      ASSERT_TRUE(frame.has_value()) << "the new fix at " << nowMicros() << " us never went out";
      if (gps.gnss.velocity == c.velocity) {
        sent = decoded<MavLinkHilGps>(*frame);
      }
    }
    ASSERT_TRUE(sent.has_value());
    const GnssFix& fix = gps.gnss;
    EXPECT_EQ(sent->lat, static_cast<int32_t>(fix.geo_point.latitude * 1e7));
    EXPECT_EQ(sent->lon, static_cast<int32_t>(fix.geo_point.longitude * 1e7));
    EXPECT_EQ(sent->alt, static_cast<int32_t>(fix.geo_point.altitude * 1000.0));
    EXPECT_EQ(sent->eph, static_cast<uint16_t>(fix.eph * 100.0));
    EXPECT_EQ(sent->epv, static_cast<uint16_t>(fix.epv * 100.0));
    EXPECT_EQ(sent->vel, static_cast<uint16_t>(std::hypot(c.velocity.x(), c.velocity.y()) * 100));
    EXPECT_EQ(sent->vn, static_cast<int16_t>(c.velocity.x() * 100.0));
    EXPECT_EQ(sent->ve, static_cast<int16_t>(c.velocity.y() * 100.0));
    EXPECT_EQ(sent->vd, static_cast<int16_t>(c.velocity.z() * 100.0));
    EXPECT_EQ(sent->cog, c.cog);
    EXPECT_EQ(sent->fix_type, static_cast<uint8_t>(fix.fix_type));
    EXPECT_EQ(sent->satellites_visible, 15);
  }

  // A fix goes out once: steps that keep the fix send nothing new.
  std::set<uint64_t> fixes;
  const size_t before = px4_->countOf(MavLinkHilGps::kMessageId);
  uint64_t last_time = rig_->api->getGpsData("").gnss.time_utc;
  for (int i = 0; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(stepPaced());
    const GpsData gps = rig_->api->getGpsData("");
    if (gps.gnss.time_utc != last_time) {
      last_time = gps.gnss.time_utc;
      fixes.insert(gps.gnss.time_utc);
    }
  }
  SCOPED_TRACE("fixes seen");
  ASSERT_GT(fixes.size(), 1u);
  ASSERT_LT(fixes.size(), 60u);
  // Flush: the next sensor message follows every HIL_GPS of the steps above.
  rig_->step();
  frameAt(&MavLinkHilSensor::time_usec, nowMicros());
  EXPECT_EQ(px4_->countOf(MavLinkHilGps::kMessageId) - before, fixes.size());
}

TEST_F(Px4HilMessagesTest, SystemTimeGoesOutOncePerMillisecond) {
  stepUntilLinked();
  std::set<uint32_t> milliseconds;
  for (int i = 0; i < 20; ++i) {
    rig_->clock->stepBy(0.0004);
    rig_->airframe->sensors.update();
    rig_->api->update();
    milliseconds.insert(nowMillis());
  }
  rig_->step();
  const MavLinkSystemTime last = frameAt(&MavLinkSystemTime::time_unix_usec, nowMicros());
  EXPECT_EQ(last.time_boot_ms, nowMillis());
  milliseconds.insert(last.time_boot_ms);
  std::set<uint32_t> sent;
  for (const MavLinkMessage& frame : px4_->framesWithId(MavLinkSystemTime::kMessageId)) {
    const MavLinkSystemTime time = decoded<MavLinkSystemTime>(frame);
    EXPECT_TRUE(sent.insert(time.time_boot_ms).second) << "two in ms " << time.time_boot_ms;
  }
  for (uint32_t ms : milliseconds) {
    EXPECT_EQ(sent.count(ms), 1u) << ms;
  }
}

TEST_F(Px4HilMessagesTest, ActuatorMessagesReachTheRotorsNormalised) {
  stepUntilLinked();
  // Older firmware's HIL_CONTROLS: idle at 0.2, clamped to [0, 1].
  MavLinkHilControls legacy;
  legacy.roll_ailerons = -0.5f;
  legacy.pitch_elevator = 0;
  legacy.yaw_rudder = 1;
  legacy.throttle = 0.5f;
  legacy.aux1 = 2;
  px4_->send(legacy);
  EXPECT_TRUE(actuationBecomes({0, 0.2f, 1, 0.6f, 1, 0.2f, 0.2f, 0.2f}));

  // Disarmed actuator controls are zeros, not normalised.
  MavLinkHilActuatorControls disarmed;
  disarmed.mode = 0;
  std::fill(std::begin(disarmed.controls), std::end(disarmed.controls), 0.7f);
  px4_->send(disarmed);
  EXPECT_TRUE(actuationBecomes(std::vector<float>(8, 0.0f)));

  // Once HIL_ACTUATOR_CONTROLS has come, HIL_CONTROLS changes nothing; an armed message after
  // it still does.
  px4_->send(legacy);
  MavLinkHilActuatorControls armed;
  armed.mode = 128;
  std::fill(std::begin(armed.controls), std::end(armed.controls), 0.25f);
  px4_->send(armed);
  EXPECT_TRUE(actuationBecomes(std::vector<float>(8, 0.4f)));
  EXPECT_EQ(rig_->api->getActuatorCount(), 8u);
}

TEST_F(Px4HilMessagesTest, HilModeIsSetOnTheSecondHeartbeatAndClearedOnDisconnection) {
  stepUntilLinked();
  auto set_mode = [](float mode) {
    return [mode](const MavLinkMessage& frame) {
      const auto command = decoded<dadizuradu::DadIzurAdumandLong>(frame);
      return command.command == dadizuradu::MavCmdDoSetMode::kCommandId && command.param1 == mode;
    };
  };
  // Base mode 81 with the HIL flag (32) is 113.
  EXPECT_TRUE(px4_->waitFor(dadizuradu::DadIzurAdumandLong::kMessageId, set_mode(113)));
  rig_->api->disconnectVehicle();
  EXPECT_TRUE(px4_->waitFor(dadizuradu::DadIzurAdumandLong::kMessageId, set_mode(81)));
  size_t hil_modes = 0;
  for (const MavLinkMessage& frame :
       px4_->framesWithId(dadizuradu::DadIzurAdumandLong::kMessageId)) {
    hil_modes += set_mode(113)(frame) ? 1 : 0;
  }
  EXPECT_EQ(hil_modes, 1u);
}

}  // namespace
}  // namespace qalt::testing
