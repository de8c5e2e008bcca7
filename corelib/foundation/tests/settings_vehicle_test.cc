/*
 * Pins down how a settings document becomes vehicle records, MAVLink connections and pawn paths,
 * and how the sim mode policy answers for them. Most tests load a whole document through
 * loadSettingsFrom and look at the resulting settings, while the connection tests feed a small
 * object straight to readMavLinkConnectionSettings. The expectations fix the defaults, which of
 * several keys wins, and the exception type and message for input that is refused. Several odd
 * results, such as a misspelt key that works, are part of the expected behaviour.
 */
#include <cmath>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/settings/sim_mode_policy.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::loadSettingsFrom;
using Json = SettingsJson::Json;

// The settings must hold at least one vehicle, because the first one is read whatever the count
// check says. The reference points into the settings, so the caller has to keep them alive while
// using it.
const VehicleSettings& onlyVehicle(const SimulatorSettings& settings) {
  EXPECT_EQ(settings.vehicles.size(), 1u);
  return *settings.vehicles.begin()->second;
}

// A missing Vehicles key, an empty object and an empty array all count as no vehicles. The vehicle
// that is then added depends on the mode, and so does its remote control id: 0 for the multirotor,
// -1 for the car.
TEST(VehicleSettings, NoVehiclesGivesTheSimModesDefaultVehicleWithSharedSensors) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Multirotor"})");
  const VehicleSettings& vehicle = onlyVehicle(*settings);
  EXPECT_EQ(vehicle.vehicle_name, "SimpleFlight");
  EXPECT_EQ(vehicle.vehicle_type, "simpleflight");
  EXPECT_EQ(vehicle.rc.remote_control_id, 0);
  EXPECT_EQ(vehicle.sensors, settings->sensor_defaults);  // the same shared records
  EXPECT_EQ(vehicle.sensors.size(), 4u);

  auto car = loadSettingsFrom(R"({"SimMode": "Car", "Vehicles": {}})");
  EXPECT_EQ(onlyVehicle(*car).vehicle_name, "PhysXCar");
  EXPECT_EQ(onlyVehicle(*car).vehicle_type, "physxcar");
  EXPECT_EQ(onlyVehicle(*car).rc.remote_control_id, -1);

  auto cv = loadSettingsFrom(R"({"SimMode": "ComputerVision", "Vehicles": []})");
  EXPECT_EQ(onlyVehicle(*cv).vehicle_name, "ComputerVision");
  EXPECT_EQ(onlyVehicle(*cv).vehicle_type, "computervision");
}

TEST(VehicleSettings, ListedVehiclesReplaceTheDefault) {
  // Drone sets most keys but leaves out Z and Pitch, to show what a partly given pose becomes.
  // Number is not even an object, yet it still produces a vehicle, with the same defaults as the
  // empty entry Plain.
  auto settings = loadSettingsFrom(R"({"SimMode": "Multirotor", "Vehicles": {
      "Drone": {"VehicleType": "SimpleFlight", "DefaultVehicleState": "Disarmed",
                "PawnPath": "Mine", "X": 1, "Y": 2, "Yaw": 90, "EnableTrace": true,
                "AllowAPIAlways": false, "IsFpvVehicle": true,
                "RC": {"AllowAPIWhenDisconnected": true}},
      "Plain": {},
      "Number": 5}})");
  // Three entries give exactly three vehicles, so no default vehicle is added beside them. The
  // assertion stops the test here on a mismatch, before the lookups by name.
  ASSERT_EQ(settings->vehicles.size(), 3u);
  const VehicleSettings& drone = *settings->vehicles.at("Drone");
  EXPECT_EQ(drone.vehicle_type, "simpleflight");
  // The RC object of this entry names no id, and the 0 that goes with SimpleFlight stands. An
  // ArduRover with an RC object that names no id gets -1 instead, as a later test shows.
  EXPECT_EQ(drone.rc.remote_control_id, 0);
  EXPECT_TRUE(drone.rc.allow_api_when_disconnected);
  EXPECT_EQ(drone.default_vehicle_state, "Disarmed");
  EXPECT_EQ(drone.pawn_path, "Mine");
  EXPECT_TRUE(drone.enable_trace);
  EXPECT_FALSE(drone.allow_api_always);
  EXPECT_TRUE(drone.is_fpv_vehicle);
  EXPECT_EQ(drone.position.x(), 1);
  EXPECT_EQ(drone.position.y(), 2);
  EXPECT_TRUE(std::isnan(drone.position.z()));  // so the spawner ignores the position
  EXPECT_EQ(drone.rotation.yaw, 90);
  EXPECT_TRUE(std::isnan(drone.rotation.pitch));
  EXPECT_TRUE(drone.cameras.empty());

  for (const char* name : {"Plain", "Number"}) {
    const VehicleSettings& plain = *settings->vehicles.at(name);
    EXPECT_EQ(plain.vehicle_type, "") << name;
    // Without a type the record is a plain VehicleSettings, so it has no MAVLink connection to ask
    // for.
    EXPECT_EQ(dynamic_cast<const MavLinkVehicleSettings*>(&plain), nullptr) << name;
    EXPECT_EQ(plain.rc.remote_control_id, -1) << name;
    EXPECT_TRUE(plain.auto_create && plain.enable_collisions && plain.allow_api_always) << name;
    EXPECT_FALSE(plain.enable_collision_passthrough || plain.enable_trace) << name;
  }
}

// The key that works is the one spelt "Passthrogh", without the second u. Vehicle B uses the
// ordinary spelling and its flag stays false, so changing the spelling in the reader would alter
// what existing documents do.
TEST(VehicleSettings, OnlyTheExactPassthroughSpellingSetsTheFlag) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car", "Vehicles": {
      "A": {"EnableCollisionPassthrogh": true}, "B": {"EnableCollisionPassthrough": true}}})");
  EXPECT_TRUE(settings->vehicles.at("A")->enable_collision_passthrough);
  EXPECT_FALSE(settings->vehicles.at("B")->enable_collision_passthrough);
}

// ArduRover starts from 0, but the mere presence of RC replaces that with the id read from it, or
// -1 if it gives none. An empty array counts as present too, so "RC": [] gives -1 like "RC": {},
// and only RoverId ends with its own 3.
TEST(VehicleSettings, RemoteControlIdFollowsTypeThenAPresentRcObject) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car", "Vehicles": {
      "Rover": {"VehicleType": "ArduRover"},
      "RoverRc": {"VehicleType": "ArduRover", "RC": {}},
      "RoverRcArray": {"VehicleType": "ArduRover", "RC": []},
      "RoverId": {"VehicleType": "ArduRover", "RC": {"RemoteControlID": 3}}}})");
  EXPECT_EQ(settings->vehicles.at("Rover")->rc.remote_control_id, 0);
  EXPECT_EQ(settings->vehicles.at("RoverRc")->rc.remote_control_id, -1);
  EXPECT_EQ(settings->vehicles.at("RoverRcArray")->rc.remote_control_id, -1);
  EXPECT_EQ(settings->vehicles.at("RoverId")->rc.remote_control_id, 3);
}

// The mode text has to match exactly: "multirotor" is refused although vehicle types may be
// written in lower case. The first check calls the function directly and compares the whole
// message; the second shows that the same error gets out of a full load when no vehicles are
// listed.
TEST(VehicleSettings, UnknownSimModeCannotHaveADefaultVehicle) {
  VehicleSettingsMap vehicles;
  EXPECT_THAT(
      [&] {
        setDefaultVehicleSettings("Boat", vehicles, {});
      },
      ThrowsMessage<std::invalid_argument>(
          "Unknown SimMode: Boat, failed to set default vehicle settings"));
  EXPECT_THAT(
      [&] {
        loadSettingsFrom(R"({"SimMode": "multirotor"})");
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("Unknown SimMode: multirotor")));
}

// The entries are walked by key, and iterators over a JSON array have no keys, so the first
// element throws. An empty array has no element to visit and is therefore accepted as no vehicles.
TEST(VehicleSettings, VehiclesAsANonEmptyArrayIsInvalidIterator207) {
  EXPECT_THAT(
      [&] {
        loadSettingsFrom(R"({"Vehicles": [{"VehicleType": "SimpleFlight"}]})");
      },
      ThrowsMessage<Json::invalid_iterator>(
          HasSubstr("cannot use key() for non-object iterators")));
}

TEST(VehicleSettings, FirmwareStartStatesItCannotRunAreRefused) {
  // The text is compared with its case, so "armed" is refused just as the made-up "Flying" is. The
  // message has to quote both the state and the vehicle's name, so that the user can find the
  // entry.
  for (const char* state : {"Active", "Unknown", "armed", "Flying"}) {
    EXPECT_THAT(
        [&] {
          // The raw literal ends inside an open JSON string. The state is appended to it, and the
          // last piece closes the quote and the three open objects.
          loadSettingsFrom(std::string(R"({"Vehicles": {"Drone": {"VehicleType": "SimpleFlight",
              "DefaultVehicleState": ")") +
                           state + "\"}}}");
        },
        ThrowsMessage<std::invalid_argument>(
            HasSubstr(std::string("DefaultVehicleState \"") + state + "\" of vehicle \"Drone\"")))
        << state;
  }
  // Where no built-in firmware is made from the entry, its state text is not checked.
  for (const char* document : {
           R"({"Vehicles": {"Drone": {"VehicleType": "PX4Multirotor",
               "DefaultVehicleState": "Active"}}})",
           R"({"SimMode": "Car", "Vehicles": {"Rover": {"DefaultVehicleState": "Active"}}})",
           R"({"SimMode": "Car", "Vehicles": {"Rover": {"VehicleType": "PhysXCar",
               "DefaultVehicleState": "Flying"}}})",
           R"({"SimMode": "ComputerVision", "Vehicles": {"Eye": {"DefaultVehicleState": "x"}}})",
       }) {
    EXPECT_NO_THROW(loadSettingsFrom(document)) << document;
  }
  // An entry without a type in the multirotor mode is a simple-flight vehicle.
  EXPECT_THAT(
      [] {
        loadSettingsFrom(
            R"({"SimMode": "Multirotor", "Vehicles": {"Q": {"DefaultVehicleState": "Active"}}})");
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("DefaultVehicleState \"Active\"")));
}

// The document gives nothing but the type, so each value below is a default. Serial, UDP and TCP
// fields are all filled in, whichever of them use_serial and use_tcp select.
TEST(VehicleSettings, Px4MultirotorGetsItsConnectionDefaultsAndTheWallClock) {
  auto settings = loadSettingsFrom(
      R"({"SimMode": "Multirotor", "Vehicles": {"PX4": {"VehicleType": "PX4Multirotor"}}})");
  const VehicleSettings& vehicle = onlyVehicle(*settings);
  EXPECT_EQ(vehicle.vehicle_type, "px4multirotor");
  EXPECT_EQ(vehicle.rc.remote_control_id, 0);
  EXPECT_EQ(settings->clock_type, "ScalableClock");

  // This call throws for a plain record, so getting past it also shows that the type produced a
  // MavLinkVehicleSettings.
  const MavLinkConnectionSettings& c = getMavLinkConnectionSettings(vehicle);
  EXPECT_TRUE(c.use_serial);
  EXPECT_EQ(c.serial_port, "*");
  EXPECT_EQ(c.baud_rate, 115200);
  EXPECT_EQ(c.udp_address, "127.0.0.1");
  EXPECT_EQ(c.udp_port, 14560);
  EXPECT_TRUE(c.lock_step);
  EXPECT_FALSE(c.use_tcp);
  EXPECT_EQ(c.tcp_port, 4560);
  EXPECT_EQ(c.control_ip_address, "127.0.0.1");
  EXPECT_EQ(c.control_port_local, 14540);
  EXPECT_EQ(c.control_port_remote, 14580);
  EXPECT_EQ(c.logviewer_ip_port, 14388);
  EXPECT_EQ(c.logviewer_ip_sport, 14389);
  EXPECT_EQ(c.logviewer_ip_address, "");
  EXPECT_EQ(c.qgc_ip_port, 0);
  EXPECT_EQ(c.qgc_ip_address, "");
  EXPECT_EQ(c.sim_sysid, 142);
  EXPECT_EQ(c.sim_compid, 42);
  EXPECT_EQ(c.offboard_sysid, 134);
  EXPECT_EQ(c.offboard_compid, 1);
  EXPECT_EQ(c.vehicle_sysid, 135);
  EXPECT_EQ(c.vehicle_compid, 1);
  EXPECT_EQ(c.local_host_ip, "127.0.0.1");
  EXPECT_EQ(c.model, "Generic");
  EXPECT_TRUE(c.params.empty());
  EXPECT_EQ(c.logs, "");
}

// Asking a plain record for its connection is a programming error and not a bad document, hence
// std::logic_error. The message names the vehicle and its type.
TEST(VehicleSettings, APlainRecordHasNoConnectionSettings) {
  VehicleSettings plain("Car", "physxcar");
  EXPECT_THAT(
      [&] {
        getMavLinkConnectionSettings(plain);
      },
      ThrowsMessage<std::logic_error>(HasSubstr("\"Car\" of type \"physxcar\"")));
}

// Reads into a freshly constructed record, so any key missing from the text keeps the default of
// the struct.
MavLinkConnectionSettings readConnection(const std::string& text) {
  MavLinkConnectionSettings connection;
  readMavLinkConnectionSettings(testing_support::parseSettings(text), connection);
  return connection;
}

// The three keys write the same field, one after the other, so with all of them present the value
// goes from 1 to 2 to 3. Reordering the reads would change which port a document with several keys
// gets.
TEST(MavLinkConnectionSettings, LaterPortKeysWinInTheirFixedOrder) {
  EXPECT_EQ(readConnection(R"({"ControlPort": 1})").control_port_local, 1);
  EXPECT_EQ(readConnection(R"({"ControlPort": 1, "ControlPortLocal": 2})").control_port_local, 2);
  EXPECT_EQ(readConnection(R"({"ControlPort": 1, "ControlPortLocal": 2, "SitlPort": 3})")
                .control_port_local,
            3);
}

TEST(MavLinkConnectionSettings, SitlIpFillsOnlyAnEmptyControlAddress) {
  EXPECT_EQ(readConnection(R"({"SitlIp": "10.0.0.2"})").control_ip_address, "127.0.0.1");
  EXPECT_EQ(readConnection(R"({"ControlIp": "", "SitlIp": "10.0.0.2"})").control_ip_address,
            "10.0.0.2");
}

// 300 is 256 + 44, so the low eight bits give 44, and -1 becomes 255. The component id goes
// through no such cut and keeps 300.
TEST(MavLinkConnectionSettings, SystemIdsKeepTheirLowEightBits) {
  MavLinkConnectionSettings c =
      readConnection(R"({"SimSysID": 300, "VehicleSysID": -1, "SimCompID": 300})");
  EXPECT_EQ(c.sim_sysid, 44);
  EXPECT_EQ(c.vehicle_sysid, 255);
  EXPECT_EQ(c.sim_compid, 300);
}

TEST(MavLinkConnectionSettings, ParametersReadNumbersAndBooleans) {
  MavLinkConnectionSettings c =
      readConnection(R"({"Parameters": {"NAV_RCL_ACT": 0, "COM_OBL_ACT": true, "X": 1.5}})");
  // ElementsAre compares in order, and the parameters come out sorted by name: COM_OBL_ACT comes
  // first although the text lists NAV_RCL_ACT first. The boolean true is stored as 1.0.
  EXPECT_THAT(c.params, ElementsAre(std::pair<const std::string, float>("COM_OBL_ACT", 1.0f),
                                    std::pair<const std::string, float>("NAV_RCL_ACT", 0.0f),
                                    std::pair<const std::string, float>("X", 1.5f)));
  // A number written as text is not converted, even when it would parse.
  EXPECT_THAT(
      [] {
        readConnection(R"({"Parameters": {"A": "1"}})");
      },
      ThrowsMessage<Json::type_error>(HasSubstr("type must be number, but is string")));
  // As with Vehicles, an empty array passes for an empty object, while an array with an element
  // fails on its missing key.
  EXPECT_TRUE(readConnection(R"({"Parameters": []})").params.empty());
  EXPECT_THROW(readConnection(R"({"Parameters": [1]})"), Json::invalid_iterator);
}

// 65536 is one more than the largest 16-bit port, and -1 is one less than the smallest. The
// message names the key as the user wrote it, so SitlPort is reported as such although its value
// would land in control_port_local.
TEST(MavLinkConnectionSettings, PortsNoSocketCanUseAreRefused) {
  EXPECT_EQ(readConnection(R"({"UdpPort": 0})").udp_port, 0);  // left for the connector
  for (const char* key : {"UdpPort", "TcpPort", "ControlPortLocal", "SitlPort", "QgcPort"}) {
    for (const char* value : {"65536", "-1"}) {
      EXPECT_THAT(
          [&] {
            readConnection(std::string("{\"") + key + "\": " + value + "}");
          },
          ThrowsMessage<std::invalid_argument>(
              HasSubstr(std::string(key) + " setting has the value " + value)))
          << key;
    }
  }
}

// Connector products keep a copy of the connection, so a change to the copy's parameters must not
// reach the record. The original still holds the single entry A with 1 after the copy has changed
// A and gained B.
TEST(MavLinkConnectionSettings, CopiesAreIndependent) {
  MavLinkConnectionSettings original = readConnection(R"({"Parameters": {"A": 1}})");
  MavLinkConnectionSettings copy = original;
  copy.params["A"] = 2;
  copy.params["B"] = 3;
  EXPECT_EQ(original.params.size(), 1u);
  EXPECT_EQ(original.params.at("A"), 1.0f);
}

TEST(PawnPaths, UserEntriesReplaceOrAddWholeRecords) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car", "PawnPaths": {
      "DefaultCar": {"PawnBP": "Class'/Game/MyCar.MyCar_C'"},
      "Mine": {"PawnBP": "x", "SlipperyMat": "", "NonSlipperyMat": "/Game/Grip"}}})");
  const PawnPathMap& paths = settings->pawn_paths;
  // DefaultCar replaces a built-in record and Mine is added, so a total of 5 means four built-in
  // ones.
  EXPECT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths.at("DefaultCar").pawn_bp, "Class'/Game/MyCar.MyCar_C'");
  // The user's record replaces the built-in one as a whole, so a material it leaves out takes the
  // default path. An empty text, as in Mine, counts as left out.
  EXPECT_EQ(paths.at("DefaultCar").slippery_mat,
            "/Vonrel/VehicleAdv/PhysicsMaterials/Slippery.Slippery");
  EXPECT_EQ(paths.at("Mine").slippery_mat, "/Vonrel/VehicleAdv/PhysicsMaterials/Slippery.Slippery");
  EXPECT_EQ(paths.at("Mine").non_slippery_mat, "/Game/Grip");
  EXPECT_EQ(paths.at("BareboneCar").pawn_bp,
            "Class'/Vonrel/VehicleAdv/Vehicle/VehicleAdvPawn.VehicleAdvPawn_C'");
  EXPECT_THROW(loadSettingsFrom(R"({"PawnPaths": [{"PawnBP": "x"}]})"), Json::invalid_iterator);
}

// Types are given here in the lower-case form the records store. An empty type or an empty mode is
// simply unsupported, with no exception.
TEST(SimModePolicy, AcceptsTheVehicleTypesOfEachSimMode) {
  struct Case {
    const char* simmode;
    const char* type;
    bool supported;
  };
  for (const Case& c :
       {Case{"Multirotor", "simpleflight", true}, Case{"Multirotor", "px4multirotor", true},
        Case{"Multirotor", "arducoptersolo", true}, Case{"Multirotor", "arducopter", true},
        Case{"Multirotor", "physxcar", false}, Case{"Multirotor", "", false},
        Case{"Car", "physxcar", true}, Case{"Car", "ardurover", true},
        Case{"Car", "simpleflight", false}, Case{"ComputerVision", "computervision", true},
        Case{"ComputerVision", "physxcar", false}, Case{"", "simpleflight", false}}) {
    EXPECT_EQ(isVehicleTypeSupported(c.simmode, c.type), c.supported) << c.simmode << " " << c.type;
  }
  EXPECT_EQ(apiServerKindOf("Multirotor"), ApiServerKind::kMultirotor);
  EXPECT_EQ(apiServerKindOf("Car"), ApiServerKind::kCar);
  EXPECT_EQ(apiServerKindOf("ComputerVision"), ApiServerKind::kGeneral);
  // A mode without a server gives kNone and does not throw, unlike the setting of a default
  // vehicle for an unknown mode.
  EXPECT_EQ(apiServerKindOf(""), ApiServerKind::kNone);
}

// With no pawn_path of its own, the vehicle gets the name that goes with the mode, whatever its
// type: the same car record yields DefaultQuadrotor under Multirotor. An unknown mode gives an
// empty name. Once pawn_path is set, it wins over the mode.
TEST(SimModePolicy, PawnPathNameIsTheVehiclesOrTheSimModesDefault) {
  VehicleSettings car("Car", "physxcar");
  EXPECT_EQ(getVehiclePawnPathName("Car", car), "DefaultCar");
  EXPECT_EQ(getVehiclePawnPathName("Multirotor", car), "DefaultQuadrotor");
  EXPECT_EQ(getVehiclePawnPathName("ComputerVision", car), "DefaultComputerVision");
  EXPECT_EQ(getVehiclePawnPathName("", car), "");
  car.pawn_path = "BareboneCar";
  EXPECT_EQ(getVehiclePawnPathName("Car", car), "BareboneCar");
}

}  // namespace
}  // namespace qalt
