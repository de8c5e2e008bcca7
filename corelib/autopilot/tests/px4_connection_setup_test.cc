// The PX4 connector's connection set-up: refused settings, the USB search without a board, the
// status queue, reset before PX4 is linked, a peer that restarts, reconnection, and the vehicle
// factory's "PX4Multirotor" maker.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/autopilot/px4/px4_airframe.h"
#include "corelib/autopilot/tests/px4_test_rig.h"
#include "corelib/autopilot/tests/scripted_px4.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/sensors/sensor_builder.h"
#include "mavlink/messages/mavlink_messages.h"

namespace qalt::testing {
namespace {

using dadizuradu::MavLinkHilSensor;

// Keeps the connector's log lines off the test output.
class QuietLogger : public common_utils::Utils::Logger {
 public:
  void log(int, const std::string&) override {}
};

class Px4ConnectionSetupTest : public ::testing::Test {
 protected:
  // getSetLogger installs the new logger and returns the one it replaces, which the destructor
  // puts back. The destructor body runs before quiet_ is destroyed, so the global logger never
  // points at a dead object.
  Px4ConnectionSetupTest() { previous_ = common_utils::Utils::getSetLogger(&quiet_); }
  ~Px4ConnectionSetupTest() override { common_utils::Utils::getSetLogger(previous_); }

  QuietLogger quiet_;
  common_utils::Utils::Logger* previous_ = nullptr;
};

// Each case spoils otherwise usable UDP settings in one respect. The refusal must come through the
// status queue, not as an exception from building the rig.
TEST_F(Px4ConnectionSetupTest, RefusedSettingsBecomeStatusMessages) {
  struct Case {
    const char* name;
    void (*change)(MavLinkConnectionSettings&);
    const char* text;
  };
  const Case cases[] = {
      {"empty UDP address",
       [](MavLinkConnectionSettings& s) {
         s.udp_address = "";
       },
       "Please provide valid connection info for your drone."},
      {"UDP port 0",
       [](MavLinkConnectionSettings& s) {
         s.udp_port = 0;
       },
       "UdpPort setting has an invalid value."},
      {"TCP port 0",
       [](MavLinkConnectionSettings& s) {
         s.use_tcp = true;
         s.tcp_port = 0;
       },
       "TcpPort setting has an invalid value."},
      {"control port 0",
       [](MavLinkConnectionSettings& s) {
         s.control_ip_address = "localhost";
         s.control_port_local = 0;
       },
       "LocalControlPort setting has an invalid value."},
      {"baud rate 0",
       [](MavLinkConnectionSettings& s) {
         s.use_serial = true;
         // A path is filled in so that the zero baud rate is what gets refused.
         s.serial_port = "/dev/null";
         s.baud_rate = 0;
       },
       "Baud rate specified in settings.json is 0 which is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lends the settings a real port number; the test never makes this peer answer.
    dadizuradu::testing_util::UdpPeer nobody;
    MavLinkConnectionSettings settings = udpSettings(nobody.port());
    c.change(settings);
    Px4Rig rig(settings);
    EXPECT_TRUE(rig.waitForStatus(c.text));
    std::string message;
    // Readiness does not depend on the link: isReadyToFly returns true here, while
    // checkVehicleConnected throws for the same connector.
    EXPECT_TRUE(rig.api->isReadyToFly(message));
    EXPECT_THAT(
        [&] {
          rig.api->checkVehicleConnected();
        },
        ::testing::ThrowsMessage<std::logic_error>(
            "Cannot perform operation when no vehicle is connected or vehicle is not "
            "responding"));
  }
}

// Without a board the search repeats every second until the connector goes; destruction ends
// it rather than waiting for a board.
TEST_F(Px4ConnectionSetupTest, TheUsbSearchReportsOnceAndEndsWithTheConnector) {
  MavLinkConnectionSettings settings;  // serial, port "*"
  // Held by pointer so that the test can destroy the connector while its search is still
  // repeating.
  auto rig = std::make_unique<Px4Rig>(settings);
  std::vector<std::string> lines;
  ASSERT_TRUE(rig->waitForStatus("You can specify USB port in settings.json.", &lines));
  // The second search has run once this nap is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Added to the lines collected by the first wait, so the counts below cover both searches.
  for (const std::string& line : rig->drain()) {
    lines.push_back(line);
  }
  // This has to return without a board being found; a search that ignored destruction would hang
  // the test here.
  rig.reset();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Could not detect a connected PX4 flight controller on any USB ports."),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "You can specify USB port in settings.json."),
            1);
}

TEST_F(Px4ConnectionSetupTest, TheStatusQueueKeepsTheNewest5001AndDrainsOldestFirst) {
  MavLinkMultirotorApi api;
  // Sends "0" to "5002", which is 5003 messages for 5001 places, so "0" and "1" are pushed out and
  // "2" becomes the oldest.
  for (int i = 0; i < 5003; ++i) {
    api.addStatusMessage(std::to_string(i));
  }
  // An empty message is not queued; otherwise it would be the last line in place of "5002".
  api.addStatusMessage("");
  // The old content shows that draining replaces what the vector held and does not append to it.
  std::vector<std::string> lines = {"stale"};
  api.drainStatusMessages(lines);
  ASSERT_EQ(lines.size(), 5001u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "5002");
  // The first drain emptied the queue, so the second must also clear the 5001 lines from the
  // vector.
  api.drainStatusMessages(lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(Px4ConnectionSetupTest, AResetBeforePx4IsLinkedReturns) {
  MavLinkMultirotorApi api;
  // No connection was ever started, so a reset that waited for PX4 would never come back.
  api.reset();
  api.update();  // nothing linked: the cycle does nothing
  EXPECT_EQ(api.getActuation(0), 0.0f);
  EXPECT_THAT(
      [&] {
        api.checkVehicleConnected();
      },
      ::testing::Throws<std::logic_error>());
}

// PX4 restarting on the same port is heard again; so is a connector that disconnects and
// connects again.
TEST_F(Px4ConnectionSetupTest, TheLinkWorksAgainAfterThePeerRestartsAndAfterReconnecting) {
  auto transport = std::make_unique<UdpTransport>();
  // Kept because the restarted peer must listen on the same port that the rig's settings name.
  const uint16_t port = transport->port();
  auto px4 = std::make_unique<ScriptedPx4>(std::move(transport));
  px4->answer = Px4Answer::kSilent;
  Px4Rig rig(udpSettings(port));
  rig.startRunner();
  // Twenty sensor messages prove that the first link carries traffic before the peer is taken
  // away.
  ASSERT_TRUE(px4->waitForCount(MavLinkHilSensor::kMessageId, 20));

  // The old peer must go first. The new transport is built before the assignment would destroy the
  // old one, so without this reset both would want the same port at once.
  px4.reset();
  px4 = std::make_unique<ScriptedPx4>(std::make_unique<UdpTransport>(port));
  px4->answer = Px4Answer::kSilent;
  px4->control_value = 0.25f;
  // A disarmed heartbeat zeroes the outputs, so a reader slower than one heartbeat would miss them.
  px4->base_mode = kArmed;
  // The new peer counts from zero, so these twenty messages all arrived after the restart.
  ASSERT_TRUE(px4->waitForCount(MavLinkHilSensor::kMessageId, 20));
  dadizuradu::MavLinkHilActuatorControls armed;
  // 128 is the safety-armed flag in MAVLink's mode field.
  armed.mode = 128;
  std::fill(std::begin(armed.controls), std::end(armed.controls), 0.25f);
  px4->send(armed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The control value 0.25 is not passed through unchanged: it reads back as 0.4. The deadline
  // turns a lost message into a failed check below instead of an endless loop.
  while (rig.api->getActuation(0) != 0.4f && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(rig.api->getActuation(0), 0.4f);

  rig.api->disconnectVehicle();
  EXPECT_THAT(
      [&] {
        rig.api->checkVehicleConnected();
      },
      ::testing::Throws<std::logic_error>());
  // Taken after the disconnect, so messages from the earlier link cannot satisfy the wait for
  // twenty more. The runner started above is still stepping; only the connection is renewed.
  const size_t before = px4->countOf(MavLinkHilSensor::kMessageId);
  rig.api->startConnecting();
  EXPECT_TRUE(px4->waitForCount(MavLinkHilSensor::kMessageId, before + 20));
  EXPECT_TRUE(rig.waitForStatus("Connected to SITL over UDP."));
}

TEST_F(Px4ConnectionSetupTest, TheFactoryMakesAPx4AirframeByModelFlownByTheConnector) {
  SettingsJson entry;
  entry.loadJsonString(R"({"VehicleType": "PX4Multirotor", "Model": "Hexacopter",
                           "UseSerial": false, "ControlIp": "", "UdpPort": 1})");
  std::unique_ptr<MavLinkVehicleSettings> vehicle = createMavLinkVehicleSettings(entry);
  // The name, type and sensors are set before the factory call, which receives the finished
  // record.
  vehicle->vehicle_name = "Px4";
  vehicle->vehicle_type = "PX4Multirotor";
  createDefaultSensorSettings("Multirotor", vehicle->sensors);
  MultirotorMakers makers;
  addPx4AirframeMaker(makers);
  std::unique_ptr<MultirotorAirframe> airframe =
      makeMultirotorVehicleConfig(makers, *vehicle, std::make_shared<SensorBuilder>());
  // Six rotors come from the "Hexacopter" model in the entry.
  EXPECT_EQ(airframe->rotor_count, 6u);
  EXPECT_EQ(airframe->sensors.countOfKind(SensorKind::Imu), 1u);

  std::unique_ptr<VehicleActuationApi> api = airframe->makeVehicleApi();
  auto* px4 = dynamic_cast<MavLinkMultirotorApi*>(api.get());
  ASSERT_NE(px4, nullptr);
  // Comparing addresses shows that the connector uses the airframe's own sensors, not a copy. The
  // airframe must therefore outlive the connector, which holds here because api is declared later
  // and so destroyed first.
  EXPECT_EQ(&px4->getSensors(), &airframe->sensors);
  std::string message;
  EXPECT_TRUE(px4->isReadyToFly(message));
}

}  // namespace
}  // namespace qalt::testing
