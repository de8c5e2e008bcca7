// The ArduPilot copter connector against SITL played over loopback UDP: each step's sensor line
// and the 22-byte PWM reply in lock-step, replies of the wrong size, late or from another
// address, remote-control channels, a destructor that ends a blocked wait, refused settings, the
// fixed answers of what the autopilot does itself, and the vehicle factory's maker.

#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/autopilot/ardupilot/ardu_copter_airframe.h"
#include "corelib/autopilot/ardupilot/ardu_copter_udp_api.h"
#include "corelib/autopilot/tests/airframe_rig.h"
#include "corelib/autopilot/tests/scripted_sitl.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "corelib/sensors/distance_sensor.h"
#include "corelib/sensors/sensor_builder.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt::testing {
namespace {

using dadizuradu::testing_util::UdpPeer;
using CopterRig = AirframeRig<ArduCopterAirframe, ArduCopterUdpApi>;

// Low byte first, two bytes a channel: eleven values make the 22-byte reply the connector accepts.
std::string pwmReply(std::vector<uint16_t> pwm) {
  std::string bytes;
  for (uint16_t value : pwm) {
    bytes.push_back(static_cast<char>(value & 0xff));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes;
}

// Each test plays SITL itself through sitl_, on the test's thread. Rigs are built in the test
// bodies, so they are destroyed before the peer and the logger they use.
class ArduCopterUdpTest : public ::testing::Test {
 protected:
  // Runs one step on a thread of its own, as the physics thread would, while the test plays SITL.
  static std::future<void> stepAsync(CopterRig& rig) {
    // std::launch::async forces a real thread: step() blocks until a reply arrives, so a deferred
    // call would block the thread that has to send it. The rig is captured by reference and must
    // outlive the future, whose get() joins the step and rethrows what it threw.
    return std::async(std::launch::async, [&rig] {
      rig.step();
    });
  }

  CapturingLogger log_;
  ScriptedSitl sitl_;
};

TEST_F(ArduCopterUdpTest, EachStepSendsItsLineAndWaitsForThePwmThatBecomeRotorInputs) {
  CopterRig rig(sitl_.settings());
  EXPECT_EQ(rig.api->getActuatorCount(), 4u);
  // Eleven channels can be read, indices 0 to 10, though only four are actuators; index 11 throws.
  for (unsigned i = 0; i < ArduCopterUdpApi::kChannelCount; ++i) {
    EXPECT_EQ(rig.api->getActuation(i), 0.0f) << i;
  }
  EXPECT_THROW(rig.api->getActuation(11), std::out_of_range);

  std::future<void> step = stepAsync(rig);
  const std::string line = sitl_.readLine();
  // Reading the clock here is sound: it was stepped before the line was sent, and the step now
  // waits for the reply, so the time can't move on.
  const uint64_t now_us = static_cast<uint64_t>(rig.clock->nowNanos()) / 1000;
  // rfind() from position 0 finds a match only at the very start, so this checks the line's
  // prefix.
  EXPECT_EQ(line.rfind("{\"timestamp\": " + std::to_string(now_us) + ",\"imu\": {", 0), 0u) << line;
  EXPECT_NE(line.find(",\"gps\": {\"lat\": "), std::string::npos) << line;
  EXPECT_EQ(line.find("\"rc\""), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "]}}\n") << line;
  // Scaled as (PWM - 1000) / 1000 without clamping: 900 gives -0.1. The last channel's 1750 gives
  // 0.75, which proves that channels beyond the four actuators are kept.
  sitl_.reply(pwmReply({1500, 1000, 2000, 900, 1250, 1, 2, 3, 4, 5, 1750}));
  // The outputs are read only after the step has ended, when the reply has been taken over.
  step.get();

  const float expected[] = {0.5f, 0.0f, 1.0f, -0.1f, 0.25f};
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_NEAR(rig.api->getActuation(i), expected[i], 1e-6f) << i;
  }
  EXPECT_NEAR(rig.api->getActuation(10), 0.75f, 1e-6f);
}

// Sends several unusable replies ahead of the good one. Each carries 2000, which would read as
// 1.0, so an accepted one couldn't be mistaken for the good 1100, which reads as 0.1.
TEST_F(ArduCopterUdpTest, WrongSizesForeignSendersAndLateRepliesNeverSetTheOutputs) {
  CopterRig rig(sitl_.settings());
  UdpPeer stranger("127.0.0.2");

  std::future<void> step = stepAsync(rig);
  sitl_.readLine();
  sitl_.reply(pwmReply(std::vector<uint16_t>(10, 2000)) + "x");  // 21 bytes
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 2000)) + "x");  // 23 bytes
  // An empty datagram is received without a system error, hence the "ErrorNo: 0" expected in the
  // log.
  sitl_.reply("");
  // The right size but the wrong sender: only the address tells this reply from SITL's.
  stranger.sendTo(sitl_.control_port, pwmReply(std::vector<uint16_t>(11, 2000)));
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 1100)));
  // A second answer to the same line: late for this step, stale for the next.
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 1900)));
  step.get();
  EXPECT_NEAR(rig.api->getActuation(0), 0.1f, 1e-6f);
  EXPECT_EQ(log_.count("Received 21 bytes instead of 22 bytes"), 1);
  EXPECT_EQ(log_.count("Error while receiving rotor control data - ErrorNo: 0"), 1);

  // The 1900 reply from before may still be queued. The second step must pass over it and take
  // 1300, giving 0.3 and not 0.9.
  step = stepAsync(rig);
  sitl_.readLine();
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 1300)));
  step.get();
  EXPECT_NEAR(rig.api->getActuation(0), 0.3f, 1e-6f);
}

TEST_F(ArduCopterUdpTest, RemoteControlInputJoinsTheNextLine) {
  CopterRig rig(sitl_.settings(), "gps");
  // Its is_valid flag is left at the default, so the throttle set here must not bring an "rc" part
  // into the line.
  RCData invalid;
  invalid.throttle = 1;
  rig.api->moveByRC(invalid);
  std::future<void> step = stepAsync(rig);
  EXPECT_EQ(sitl_.readLine().find("\"rc\""), std::string::npos);
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 1000)));
  step.get();

  RCData rc;
  rc.throttle = 1;
  rc.pitch = -1;
  rc.switches = 2;
  rc.is_valid = true;
  rig.api->moveByRC(rc);
  EXPECT_EQ(rig.api->readRCData().throttle, 1.0f);
  step = stepAsync(rig);
  const std::string line = sitl_.readLine();
  // Axes left at rest read 0.5. Throttle 1 and pitch -1 both read 1.0, so pitch is sent with its
  // sign reversed. Switches 2 is binary 10, sent lowest bit first as 0, 1, 0.
  EXPECT_NE(line.find(",\"rc\": {\"channels\": [0.5000000,0.5000000,1.0000000,1.0000000,"
                      "0.0000000,1.0000000,0.0000000,"),
            std::string::npos)
      << line;
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 1000)));
  step.get();
}

// A range finder with a fixed reading that may keep it from the outside controller.
class Rangefinder : public DistanceSensor {
 public:
  Rangefinder(const char* name, float length, bool external)
      : DistanceSensor(name, spec(external)), length_(length) {}

 protected:
  // The pose is ignored, so the reading doesn't depend on where the vehicle is.
  float getRayLength(const Pose3D&) override { return length_; }

 private:
  // Static because it runs while the base class is still being constructed, before the object's
  // own members exist.
  static DistanceSensorSpec spec(bool external) {
    DistanceSensorSpec spec;
    spec.min_distance = 0.2f;
    spec.max_distance = 40;
    // Without noise the distances in the line can be compared as exact text; the lengths the tests
    // use lie within the 0.2 to 40 range.
    spec.noise_sigma = 0;
    spec.external_controller = external;
    return spec;
  }
  float length_;
};

TEST_F(ArduCopterUdpTest, OnlyRangefindersForTheOutsideControllerAreSent) {
  // The rig gets plain pointers to these sensors, so they are declared first and destroyed after
  // it.
  Rangefinder kept_back("Down", 2, false);
  Rangefinder first("Front", 7.5f, true);
  Rangefinder second("Back", 12.25f, true);
  CopterRig rig(sitl_.settings(), "gps",
                {{&kept_back, SensorKind::Distance},
                 {&first, SensorKind::Distance},
                 {&second, SensorKind::Distance}});
  // The range finders' first samples, without the connector.
  for (int i = 0; i < 200; ++i) {
    // 200 steps of 0.003 s make 0.6 s of sensor time. Calling rig.step() instead would wait for a
    // SITL reply each time.
    rig.clock->step();
    rig.airframe->sensors.update();
  }
  std::future<void> step = stepAsync(rig);
  const std::string line = sitl_.readLine();
  // The 2 m reading is absent, and the other two keep the order in which they were added, with
  // three decimals.
  EXPECT_NE(line.find(",\"rng\": {\"distances\": [7.500,12.250]}}\n"), std::string::npos) << line;
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 1000)));
  step.get();
}

TEST_F(ArduCopterUdpTest, DestructionEndsAWaitForAReply) {
  CopterRig rig(sitl_.settings());
  // Taken before the thread starts, because reset() below changes rig.api while the update is
  // still running; the thread must not read that member itself.
  ArduCopterUdpApi* api = rig.api.get();
  std::future<void> step = std::async(std::launch::async, [api] {
    api->update();
  });
  sitl_.readLine();  // the update now waits for a reply that never comes
  rig.api.reset();
  // Returns only if the destructor ended the wait, so a failure here shows as a hang.
  step.get();
  EXPECT_GE(log_.count("Using UDP port " + std::to_string(sitl_.socket.port()) +
                       ", local IP 127.0.0.1, remote IP 127.0.0.1 for sending sensor data"),
            1);
}

TEST_F(ArduCopterUdpTest, EndingTheAutopilotWaitsEndsAWaitForAReplyAndEveryLaterOne) {
  CopterRig rig(sitl_.settings());
  ArduCopterUdpApi* api = rig.api.get();
  std::future<void> step = std::async(std::launch::async, [api] {
    api->update();
  });
  sitl_.readLine();  // the update now waits for a reply that never comes
  // Unlike destruction, this leaves the connector usable, and the effect lasts: later updates must
  // not wait either.
  api->endAutopilotWaits();
  step.get();
  // A later step still sends its line, but no longer waits.
  api->update();
  EXPECT_NE(sitl_.readLine().find("\"imu\""), std::string::npos);
  // No PWM ever arrived, so the outputs keep their initial 0.
  EXPECT_EQ(api->getActuation(0), 0.0f);
}

TEST_F(ArduCopterUdpTest, RefusedSettingsLeaveTheMakerWithTheirError) {
  struct Case {
    const char* name;
    void (*change)(MavLinkConnectionSettings&);
    const char* message;
  };
  const Case cases[] = {
      {"empty UdpIp, port 0 too",
       [](MavLinkConnectionSettings& s) {
         // With both fields wrong, the expected message names the address, so that check must come
         // before the port's.
         s.udp_address = "";
         s.udp_port = 0;
       },
       "UdpIp setting is invalid."},
      {"UdpPort 0",
       [](MavLinkConnectionSettings& s) {
         s.udp_port = 0;
       },
       "UdpPort setting has an invalid value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MavLinkConnectionSettings settings = sitl_.settings();
    c.change(settings);
    ArduCopterAirframe airframe(settings, std::make_shared<SensorBuilder>());
    try {
      // Here bad settings throw from the maker, where the Solo connector is still built and
      // reports them through isReadyToFly().
      airframe.makeVehicleApi();
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  MavLinkConnectionSettings taken = sitl_.settings();
  taken.control_port_local = sitl_.socket.port();  // bound by SITL already
  ArduCopterAirframe airframe(taken, std::make_shared<SensorBuilder>());
  // A port already in use is a runtime_error, a different type from the invalid_argument used for
  // bad settings, so callers can tell them apart.
  EXPECT_THROW(airframe.makeVehicleApi(), std::runtime_error);
}

// Clients read the state in loops: each default answer is told once per vehicle, as a warning.
TEST_F(ArduCopterUdpTest, WhatTheAutopilotDoesItselfLogsOnceAndAnswersFixedValues) {
  CopterRig rig(sitl_.settings());
  // Repeating each call shows that the answers stay the same while the log doesn't grow.
  for (int call = 0; call < 3; ++call) {
    EXPECT_FALSE(rig.api->armDisarm(true));
    EXPECT_FALSE(rig.api->isApiControlEnabled());
    // NaN marks a value this connector doesn't have, so it can't pass for a real position the way
    // 0 could.
    EXPECT_TRUE(std::isnan(rig.api->getHomeGeoPoint().latitude));
    EXPECT_TRUE(std::isnan(rig.api->getPosition().z()));
    EXPECT_EQ(rig.api->getLandedState(), LandedState::Landed);
    rig.api->setSimulatedGroundTruth(&rig.kinematics, nullptr);
  }
  for (const char* text :
       {"Not Implemented: armDisarm", "Not Implemented: getHomeGeoPoint",
        "Not Implemented: getLandedState", "Not Implemented: setSimulatedGroundTruth"}) {
    EXPECT_EQ(log_.count(text), 1) << text;
  }
  for (const auto& [level, text] : log_.messages()) {
    if (text.rfind("Not Implemented: ", 0) == 0) {
      EXPECT_EQ(level, -1) << text;
    }
  }
  // Another vehicle tells its own.
  ScriptedSitl other_sitl;
  CopterRig other(other_sitl.settings());
  // The count rises to two, so the note of what has been told belongs to each connector and isn't
  // shared between them.
  other.api->armDisarm(true);
  EXPECT_EQ(log_.count("Not Implemented: armDisarm"), 2);
}

// A person who has not started ArduPilot yet is told once what the vehicle waits for and where,
// and when ArduPilot answers; meanwhile the vehicle says it is held up.
TEST_F(ArduCopterUdpTest, AWaitWithNoReplyIsToldOnceWithThePortsAndEndsWhenTheReplyComes) {
  CopterRig rig(sitl_.settings());
  const std::string waiting =
      "Vehicle \"Vehicle\" waits for ArduPilot: it sends its sensor data to UDP 127.0.0.1:" +
      std::to_string(sitl_.socket.port()) +
      " (\"UdpIp\", \"UdpPort\") and listens for the replies on UDP 127.0.0.1:" +
      std::to_string(sitl_.control_port) +
      " (\"LocalHostIp\", \"ControlPortLocal\"); its steps wait until ArduPilot answers";
  // The first call tells how this connector works and is true from the start; the second tells
  // whether a step is held up right now.
  EXPECT_TRUE(rig.api->stepsWaitForAutopilot());
  EXPECT_FALSE(rig.api->isWaitingForAutopilot());
  std::future<void> step = stepAsync(rig);
  sitl_.readLine();
  // The line goes out before the connector reports that it is waiting, so reading the line isn't
  // enough and the state has to be polled.
  while (!rig.api->isWaitingForAutopilot()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Checked as soon as the state turns true, so the message must be logged before the connector
  // reports the wait.
  EXPECT_EQ(log_.count(waiting), 1);
  sitl_.reply(pwmReply(std::vector<uint16_t>(11, 1500)));
  step.get();
  EXPECT_FALSE(rig.api->isWaitingForAutopilot());
  EXPECT_EQ(log_.count(waiting), 1);
  int answered = 0;
  for (const auto& [level, text] : log_.messages()) {
    // Only the prefix is compared, because the rest depends on how long the wait took.
    if (text.rfind("Vehicle \"Vehicle\": ArduPilot answered after ", 0) == 0) {
      ++answered;
      EXPECT_EQ(level, 0);
    }
    // Waiting for an autopilot is no error of the run.
    EXPECT_EQ(text.find("Error while receiving"), std::string::npos) << text;
  }
  EXPECT_EQ(answered, 1);
}

TEST_F(ArduCopterUdpTest, TheFactoryMakesTheGenericQuadFlownOverTheExchange) {
  SettingsJson entry;
  entry.loadJsonString(R"({"VehicleType": "ArduCopter", "UdpIp": "127.0.0.1", "UdpPort": )" +
                       std::to_string(sitl_.socket.port()) +
                       R"(, "LocalHostIp": "127.0.0.1", "ControlPortLocal": )" +
                       std::to_string(sitl_.control_port) + "}");
  std::unique_ptr<MavLinkVehicleSettings> vehicle = createMavLinkVehicleSettings(entry);
  vehicle->vehicle_name = "Copter";
  vehicle->vehicle_type = "ArduCopter";
  createDefaultSensorSettings("Multirotor", vehicle->sensors);
  MultirotorMakers makers;
  addArduCopterAirframeMaker(makers);
  std::unique_ptr<MultirotorAirframe> airframe =
      makeMultirotorVehicleConfig(makers, *vehicle, std::make_shared<SensorBuilder>());
  EXPECT_EQ(airframe->rotor_count, 4u);
  EXPECT_FLOAT_EQ(airframe->mass, 1.0f);
  std::unique_ptr<VehicleActuationApi> api = airframe->makeVehicleApi();
  auto* copter = dynamic_cast<ArduCopterUdpApi*>(api.get());
  ASSERT_NE(copter, nullptr);
  // The connector refers to the airframe's own sensor set and holds no copy, so the airframe must
  // outlive it; here the later-declared api is destroyed first.
  EXPECT_EQ(&copter->getSensors(), &airframe->sensors);
}

}  // namespace
}  // namespace qalt::testing
