// The ArduPilot rover connector against SITL played over loopback UDP: each tick's sensor line
// and the 8-byte throttle and steering reply in lock-step, the gear rule, replies of the wrong
// size or not finite, a destructor that ends a blocked wait, what the autopilot does itself, and
// the car vehicle factory's maker.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/autopilot/ardupilot/ardu_rover_udp_api.h"
#include "corelib/autopilot/tests/scripted_sitl.h"
#include "corelib/control/car_makers.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "corelib/physics/tests/probe_sensor.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt::testing {
namespace {

using ::testing::HasSubstr;

const GeoPoint kHome(47.641468, -122.140165, 122);

// Ground truth starting at the home point, which the connector takes as its home.
LocalEnvironment homeEnvironment() {
  LocalEnvironment start;
  start.geo_point = kHome;
  return start;
}

std::string controlReply(float throttle, float steering) {
  std::string bytes(8, '\0');
  uint32_t bits[2];
  std::memcpy(&bits[0], &throttle, 4);
  std::memcpy(&bits[1], &steering, 4);
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<char>((bits[i / 4] >> (8 * (i % 4))) & 0xff);
  }
  return bytes;
}

// A rover with an IMU and a GPS over ground truth the test holds, ticked on a steppable clock
// as the game thread would.
struct RoverRig {
  explicit RoverRig(const MavLinkConnectionSettings& connection) {
    getGlobalClock(clock);
    vehicle.vehicle_name = "Rover";
    vehicle.vehicle_type = "ArduRover";
    vehicle.connection_info = connection;
    vehicle.sensors = sensorMap({{"imu", SensorKind::Imu}, {"gps", SensorKind::Gps}});
    api = std::make_unique<ArduRoverUdpApi>(vehicle, std::make_shared<SensorBuilder>(), &kinematics,
                                            &environment);
    kinematics.reset();
    environment.reset();
    api->reset();
  }

  // One tick on a thread of its own while the test plays SITL.
  std::future<void> tickAsync() {
    return std::async(std::launch::async, [this] {
      clock->step();
      api->update();
    });
  }

  std::shared_ptr<SteppableClock> clock = std::make_shared<SteppableClock>(0.01);
  Kinematics kinematics;
  EnvironmentModel environment{homeEnvironment()};
  MavLinkVehicleSettings vehicle;
  std::unique_ptr<ArduRoverUdpApi> api;
};

class ArduRoverUdpTest : public ::testing::Test {
 protected:
  CapturingLogger log_;
  ScriptedSitl sitl_;
};

TEST_F(ArduRoverUdpTest, EachTickSendsItsLineAndDrivesByTheRepliedThrottleAndSteering) {
  RoverRig rig(sitl_.settings());
  struct Case {
    const char* name;
    float throttle;
    float steering;
    bool manual;
    int32_t gear;
  };
  // Forward lets the automatic box choose; zero and below select reverse.
  const Case cases[] = {
      {"forward", 0.5f, -0.25f, false, 0},
      {"zero throttle", 0.0f, 0.125f, true, -1},
      {"backwards", -0.75f, 1.0f, true, -1},
      {"forward again", 1.0f, 0.0f, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::future<void> tick = rig.tickAsync();
    const std::string line = sitl_.readLine();
    const uint64_t now_us = static_cast<uint64_t>(rig.clock->nowNanos()) / 1000;
    EXPECT_EQ(line.rfind("{\"timestamp\": " + std::to_string(now_us) + ",\"imu\": {", 0), 0u)
        << line;
    EXPECT_THAT(line, HasSubstr("},\"gps\": {\"lat\": "));
    EXPECT_EQ(line.find("\"rc\""), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    sitl_.reply(controlReply(c.throttle, c.steering));
    tick.get();

    const CarControls controls = rig.api->getCarControls();
    EXPECT_EQ(controls.throttle, c.throttle);
    EXPECT_EQ(controls.steering, c.steering);
    EXPECT_EQ(controls.is_manual_gear, c.manual);
    EXPECT_EQ(controls.manual_gear, c.gear);
    EXPECT_EQ(controls.brake, 0.0f);
    EXPECT_FALSE(controls.handbrake);
    EXPECT_TRUE(controls.gear_immediate);
  }
}

TEST_F(ArduRoverUdpTest, RepliesOfTheWrongSizeOrNotFiniteNeverSetTheControls) {
  RoverRig rig(sitl_.settings());
  std::future<void> tick = rig.tickAsync();
  sitl_.readLine();
  sitl_.reply(controlReply(0.25f, 0.5f).substr(0, 4));
  sitl_.reply(controlReply(0.25f, 0.5f) + "x");
  sitl_.reply(controlReply(0.25f, 0.5f));
  tick.get();
  EXPECT_EQ(rig.api->getCarControls().throttle, 0.25f);
  EXPECT_EQ(log_.count("Received 4 bytes instead of 8 bytes"), 1);

  // A NaN or infinity ends the wait but keeps the controls, with one warning for the connector.
  const float not_finite[] = {NAN, INFINITY};
  for (float bad : not_finite) {
    tick = rig.tickAsync();
    sitl_.readLine();
    sitl_.reply(controlReply(-0.5f, bad));
    tick.get();
    const CarControls controls = rig.api->getCarControls();
    EXPECT_EQ(controls.throttle, 0.25f);
    EXPECT_EQ(controls.steering, 0.5f);
    EXPECT_FALSE(controls.is_manual_gear);
  }
  EXPECT_EQ(log_.count("ArduPilot sent a throttle or steering that is not a finite number; the "
                       "car keeps its previous controls"),
            1);
}

TEST_F(ArduRoverUdpTest, DestructionEndsAWaitForAReply) {
  RoverRig rig(sitl_.settings());
  ArduRoverUdpApi* api = rig.api.get();
  std::future<void> tick = std::async(std::launch::async, [api] {
    api->update();
  });
  sitl_.readLine();  // the tick now waits for a reply that never comes
  rig.api.reset();
  tick.get();
}

TEST_F(ArduRoverUdpTest, EndingTheAutopilotWaitsEndsAWaitForAReplyAndEveryLaterOne) {
  RoverRig rig(sitl_.settings());
  ArduRoverUdpApi* api = rig.api.get();
  std::future<void> tick = std::async(std::launch::async, [api] {
    api->update();
  });
  sitl_.readLine();  // the tick now waits for a reply that never comes
  api->endAutopilotWaits();
  tick.get();
  // A later tick still sends its line, but no longer waits.
  api->update();
  EXPECT_NE(sitl_.readLine().find("\"imu\""), std::string::npos);
}

TEST_F(ArduRoverUdpTest, TheAutopilotAloneDrivesAndTheStateIsKeptWhole) {
  RoverRig rig(sitl_.settings());
  CarControls asked;
  asked.throttle = 1;
  asked.handbrake = true;
  rig.api->setCarControls(asked);
  const CarControls kept = rig.api->getCarControls();
  EXPECT_EQ(kept.throttle, 0.0f);
  EXPECT_FALSE(kept.handbrake);

  CarState state;
  state.speed = 3.5f;
  state.gear = -1;
  state.timestamp = 42;
  rig.api->storeCarState(state);
  EXPECT_EQ(rig.api->getCarState().speed, 3.5f);
  EXPECT_EQ(rig.api->getCarState().gear, -1);
  EXPECT_EQ(rig.api->getCarState().timestamp, 42u);

  EXPECT_TRUE(rig.api->isApiControlEnabled());
  for (int call = 0; call < 2; ++call) {  // told once, as a warning
    rig.api->enableApiControl(false);
    EXPECT_TRUE(rig.api->isApiControlEnabled());
    EXPECT_FALSE(rig.api->armDisarm(true));
  }
  EXPECT_EQ(log_.count("armDisarm() - Not Implemented"), 1);
  EXPECT_EQ(log_.count("enableApiControl() - Not Implemented"), 1);
  for (const auto& [level, text] : log_.messages()) {
    if (text.find("Not Implemented") != std::string::npos) {
      EXPECT_EQ(level, -1) << text;
    }
  }
  // The home is the geo point of the rover's NED origin, about which its environment places it.
  EXPECT_EQ(rig.api->getHomeGeoPoint().latitude, kHome.latitude);
  EXPECT_EQ(rig.api->getHomeGeoPoint().longitude, kHome.longitude);
  EXPECT_EQ(rig.api->getHomeGeoPoint().altitude, kHome.altitude);
  EXPECT_THROW(rig.api->getActuation(0), VehicleApiBase::VehicleCommandNotImplementedException);
}

TEST_F(ArduRoverUdpTest, TheFactoryMakesTheConnectorFromTheVehicleRecordOrRefusesIt) {
  CarMakers makers;
  addArduRoverMaker(makers);
  EnvironmentModel environment(homeEnvironment());
  Kinematics kinematics;
  const std::shared_ptr<SensorFactory> builder = std::make_shared<SensorBuilder>();
  auto make = [&](const std::string& udp_ip, int udp_port, bool with_imu) {
    SettingsJson entry;
    entry.loadJsonString(R"({"VehicleType": "ArduRover", "UdpIp": ")" + udp_ip +
                         R"(", "UdpPort": )" + std::to_string(udp_port) +
                         R"(, "LocalHostIp": "127.0.0.1", "ControlPortLocal": )" +
                         std::to_string(sitl_.control_port) + "}");
    std::unique_ptr<MavLinkVehicleSettings> vehicle = createMavLinkVehicleSettings(entry);
    vehicle->vehicle_name = "Rover";
    vehicle->vehicle_type = "ArduRover";
    vehicle->sensors = sensorMap({{"gps", SensorKind::Gps}});
    if (with_imu) {
      vehicle->sensors = sensorMap({{"imu", SensorKind::Imu}, {"gps", SensorKind::Gps}});
    }
    return makeCarVehicleConfig(makers, *vehicle, builder, &kinematics, &environment);
  };
  {
    std::unique_ptr<CarVehicleApi> api = make("127.0.0.1", sitl_.socket.port(), true);
    auto* rover = dynamic_cast<ArduRoverUdpApi*>(api.get());
    ASSERT_NE(rover, nullptr);
    EXPECT_EQ(rover->getSensors().countOfKind(SensorKind::Imu), 1u);
    EXPECT_EQ(rover->getSensors().countOfKind(SensorKind::Gps), 1u);
    EXPECT_NEAR(rover->getHomeGeoPoint().latitude, kHome.latitude, 1e-9);
  }
  struct Refusal {
    const char* name;
    std::string udp_ip;
    int udp_port;
    bool with_imu;
    const char* message;
  };
  const Refusal refusals[] = {
      {"empty UdpIp", "", sitl_.socket.port(), true, "UdpIp setting is invalid."},
      {"UdpPort 0", "127.0.0.1", 0, true, "UdpPort setting has an invalid value."},
      {"no IMU", "127.0.0.1", sitl_.socket.port(), false,
       "ArduRover vehicle \"Rover\" has no IMU, which ArduPilot needs: add one to its "
       "\"Sensors\""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_THAT(
        [&] {
          make(r.udp_ip, r.udp_port, r.with_imu);
        },
        ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr(r.message)));
  }
}

}  // namespace
}  // namespace qalt::testing
