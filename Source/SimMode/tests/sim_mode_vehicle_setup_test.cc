/*
 * Checks how vehicles and cameras come into being in a computer-vision run: from default or listed
 * settings, from a pawn placed in the level, and from calls made while playing. The fixture writes
 * two levels, and start() passes settings by the command line, runs the engine and keeps the sim
 * mode and its registry. The tests then compare three views of the same vehicles: the adapters the
 * sim mode holds, the names in the registry and the pawn the player possesses. Positions given in
 * NED metres are checked against engine units, 100 to the metre with Z pointing up.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Camera/camera_director.h"
#include "Source/Camera/pip_camera.h"
#include "Source/Input/manual_pose_controller.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/ComputerVision/cv_pawn.h"
#include "Source/World/world_sim_api.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/core/engine_log.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;

// Starts with a comma and ends with the brace that closes the whole object, so it has to come
// last, after at least one other asset entry.
const char* kCube = R"(,
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]}})";

// A player start off zero and, 10 m north of it, a wall of 1 m that blocks the view north.
const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [
    {"class": "PlayerStart", "name": "PlayerStart", "location": [3000, -2000, 500]},
    {"class": "StaticMeshActor", "name": "Wall", "location": [4000, -2000, 500],
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]}
  ]})";

// The same, with a computer-vision pawn placed at the start.
const char* kLevelWithPawn = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [
    {"class": "PlayerStart", "name": "PlayerStart", "location": [0, 0, 0]},
    {"class": "/Vonrel/Blueprints/BP_ComputerVisionPawn", "name": "Placed",
     "location": [3000, -2000, 500]},
    {"class": "StaticMeshActor", "name": "Wall", "location": [4000, -2000, 500],
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]}
  ]})";

// Owns the content folder and the engine of one test. The sim mode and registry pointers are
// borrowed from the running engine, so they are of use only between start() and the shutdown in
// TearDown.
class SimModeVehicleSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + kCube);
    content_.Write("Maps/First.json", kLevel);
    content_.Write("Maps/WithPawn.json", kLevelWithPawn);
  }
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    // The command line belongs to the process, so it is cleared to keep these settings from
    // reaching the next test.
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  // The vehicles argument goes in right after "EnableRpc": false, so it is either empty or begins
  // with its own comma, as in , "Vehicles": {...}. It can carry other top-level settings too, such
  // as the cameras.
  void start(const std::string& vehicles, const char* map = "First") {
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false)" +
        vehicles + "}"});
    engine_ =
        std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root(), map));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
    registry_ = sim_mode_->getApiProvider();
  }

  engine::APawn* possessed() const {
    return engine_->GetWorld()->GetFirstPlayerController()->GetPawn();
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
  SimApiRegistry* registry_ = nullptr;
};

TEST_F(SimModeVehicleSetUpTest, TheSettingsDefaultVehicleIsSpawnedAtTheOriginAndIsTheDefault) {
  start("");
  ASSERT_EQ(sim_mode_->getVehicleAdapters().size(), 1u);
  PawnSimAdapter* adapter = sim_mode_->getVehicleAdapters().front().get();
  EXPECT_EQ(adapter->getVehicleName(), "ComputerVision");
  EXPECT_EQ(registry_->getVehicleSimApi("ComputerVision"), adapter);
  // Looking up the empty name gives the default vehicle.
  EXPECT_EQ(registry_->getVehicleSimApi(""), adapter);
  EXPECT_EQ(possessed(), adapter->getPawn());
  EXPECT_THAT(sim_mode_->getWorldSimApi()->listVehicles(), ElementsAre("ComputerVision"));
  // At the NED origin, so home is the settings' origin.
  const engine::FVector origin =
      sim_mode_->getGlobalNedTransform()->getGlobalTransform().GetLocation();
  EXPECT_NEAR((adapter->getPawn()->GetActorLocation() - origin).Size(), 0, 1e-3);
  const GeoPoint home = adapter->getHomeGeoPoint();
  EXPECT_NEAR(home.latitude, getSettings().origin_geopoint.home_point().latitude, 1e-9);
  EXPECT_NEAR(home.longitude, getSettings().origin_geopoint.home_point().longitude, 1e-9);
}

// A position is taken whole: one with a component missing leaves the vehicle at the NED origin,
// with one warning that names the vehicle and what is missing. Each rotation component given
// replaces the origin's.
TEST_F(SimModeVehicleSetUpTest, APositionIsTakenWholeAndTheViewVehicleIsDefault) {
  std::vector<engine::FLogLine> log;
  // The sink is added before the start because the warnings are logged while the vehicles are set
  // up. It holds a reference to the local log, so it is removed before that goes out of scope.
  const int sink = engine::AddLogSink([&log](const engine::FLogLine& line) {
    log.push_back(line);
  });
  start(R"(, "Vehicles": {
      "A": {"VehicleType": "ComputerVision", "X": 2, "Yaw": 30},
      "B": {"VehicleType": "ComputerVision", "X": 1, "Y": -3, "Z": -4, "Yaw": 90,
            "IsFpvVehicle": true},
      "C": {"VehicleType": "ComputerVision", "AutoCreate": false},
      "D": {"VehicleType": "SimpleFlight"},
      "E": {"VehicleType": "ComputerVision", "Y": 5, "Z": 0},
      "F": {"VehicleType": "ComputerVision", "Pitch": 10}})");
  engine::RemoveLogSink(sink);
  // Of the six entries, C is left out by its AutoCreate and D by its type, which this mode does
  // not create; A, B, E and F remain.
  ASSERT_EQ(sim_mode_->getVehicleAdapters().size(), 4u);
  struct Case {
    const char* name;
    engine::FVector offset;  // from the NED origin, engine units
    float yaw, pitch;
  };
  // B shows the conversion: X 1, Y -3, Z -4 in NED metres becomes 100, -300, 400, with Z changing
  // sign. A and E lack a component and stay at the origin, yet A keeps its yaw of 30.
  const Case cases[] = {{"A", {0, 0, 0}, 30, 0},
                        {"B", {100, -300, 400}, 90, 0},
                        {"E", {0, 0, 0}, 0, 0},
                        {"F", {0, 0, 0}, 0, 10}};
  const engine::FVector origin =
      sim_mode_->getGlobalNedTransform()->getGlobalTransform().GetLocation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry hands out the general vehicle interface; the cast gets back to the adapter,
    // which knows its pawn.
    auto* adapter = dynamic_cast<PawnSimAdapter*>(registry_->getVehicleSimApi(c.name));
    ASSERT_NE(adapter, nullptr);
    const engine::FVector at = adapter->getPawn()->GetActorLocation();
    EXPECT_NEAR(at.X - origin.X, c.offset.X, 1e-3);
    EXPECT_NEAR(at.Y - origin.Y, c.offset.Y, 1e-3);
    EXPECT_NEAR(at.Z - origin.Z, c.offset.Z, 1e-3);
    EXPECT_NEAR(adapter->getPawn()->GetActorRotation().Yaw, c.yaw, 1e-3);
    EXPECT_NEAR(adapter->getPawn()->GetActorRotation().Pitch, c.pitch, 1e-3);
  }
  // B is not the first entry, so being the default here comes from its IsFpvVehicle flag and not
  // from order.
  EXPECT_EQ(registry_->getVehicleSimApi(""), registry_->getVehicleSimApi("B"));
  EXPECT_EQ(possessed()->GetName(), "B");

  std::vector<std::string> warnings;
  // The log holds the other lines of the start as well, so the placement warnings are picked out
  // by their text.
  for (const engine::FLogLine& line : log) {
    if (line.text.find("starts at the NED origin") != std::string::npos) {
      EXPECT_EQ(line.verbosity, engine::ELogVerbosity::Warning) << line.text;
      warnings.push_back(line.text);
    }
  }
  // The match is exact in order and number. F gives no position at all and so gets no warning,
  // while E's "Z": 0 counts as given and only its "X" is reported missing.
  EXPECT_THAT(warnings,
              ElementsAre("Vehicle \"A\" starts at the NED origin: its position has no \"Y\" or "
                          "\"Z\"; give all of \"X\", \"Y\" and \"Z\" to place it",
                          "Vehicle \"E\" starts at the NED origin: its position has no \"X\"; "
                          "give all of \"X\", \"Y\" and \"Z\" to place it"));
}

// The world origin moved to the placed pawn, so line of sight, poses and home agree.
TEST_F(SimModeVehicleSetUpTest, APlacedPawnOffZeroIsTheOnlyVehicleAndAgreesWithLineOfSight) {
  // No vehicles are listed, so the one adapter has to come from the pawn in the level, and no
  // default vehicle may be spawned beside it.
  start("", "WithPawn");
  ASSERT_EQ(sim_mode_->getVehicleAdapters().size(), 1u);
  PawnSimAdapter* adapter = sim_mode_->getVehicleAdapters().front().get();
  EXPECT_EQ(adapter->getVehicleName(), "Placed");
  EXPECT_EQ(registry_->getVehicleSimApi(""), adapter);
  EXPECT_EQ(possessed(), adapter->getPawn());
  // The level file puts the pawn at 3000, -2000, 500; it stands at zero now because the world was
  // shifted by that much.
  EXPECT_NEAR(adapter->getPawn()->GetActorLocation().Size(), 0, 1e-3);

  const GeoOrigin& origin = getSettings().origin_geopoint;
  // The wall is 1000 units, or 10 m, north of the pawn, so a point 20 m north lies behind it. The
  // point 20 m east has nothing in the way. If the geographic origin and the shifted world
  // disagreed, these two answers would not both hold.
  EXPECT_FALSE(adapter->testLineOfSightToPoint(nedToGeoPoint(Vec3f(20, 0, 0), origin)));
  EXPECT_TRUE(adapter->testLineOfSightToPoint(nedToGeoPoint(Vec3f(0, 20, 0), origin)));
}

TEST_F(SimModeVehicleSetUpTest, AVehicleAddedWhilePlayingIsRegisteredButNeverTheDefault) {
  start("");
  WorldSimInterface* world = sim_mode_->getWorldSimApi();
  // A type this mode cannot create is refused by returning false, and neither the registry nor the
  // settings may keep a trace of the name.
  EXPECT_FALSE(world->simAddVehicle("Drone", "SimpleFlight", Pose3D(), ""));
  EXPECT_EQ(registry_->getVehicleSimApi("Drone"), nullptr);
  EXPECT_EQ(getSettings().vehicles.count("Drone"), 0u);

  Pose3D pose;
  pose.position = Vec3f(5, 0, -1);
  // The type is given in lower case on purpose: it is matched without regard to case.
  EXPECT_TRUE(world->simAddVehicle("Extra", "computervision", pose, ""));
  auto* extra = dynamic_cast<PawnSimAdapter*>(registry_->getVehicleSimApi("Extra"));
  ASSERT_NE(extra, nullptr);
  const engine::FVector origin =
      sim_mode_->getGlobalNedTransform()->getGlobalTransform().GetLocation();
  const engine::FVector at = extra->getPawn()->GetActorLocation() - origin;
  // 5 m north and 1 m up, given as Z -1, come out as 500 and 100 engine units from the NED origin.
  EXPECT_NEAR(at.X, 500, 1e-3);
  EXPECT_NEAR(at.Y, 0, 1e-3);
  EXPECT_NEAR(at.Z, 100, 1e-3);
  EXPECT_EQ(registry_->getVehicleSimApi("")->getVehicleName(), "ComputerVision");
  EXPECT_THAT(world->listVehicles(), ElementsAre("ComputerVision", "Extra"));

  // A pawn path that "PawnPaths" lacks.
  EXPECT_THROW(world->simAddVehicle("Lost", "ComputerVision", pose, "NoSuchPawn"),
               std::out_of_range);
  // The failed call must leave no settings entry for a vehicle that does not exist.
  EXPECT_EQ(getSettings().vehicles.count("Lost"), 0u);
}

// An empty name once registered the pawn's generated name, and a used one replaced the settings
// of the live vehicle: both are refused, and nothing changes.
TEST_F(SimModeVehicleSetUpTest, AVehicleNameThatIsEmptyOrUsedIsRefused) {
  start("");
  WorldSimInterface* world = sim_mode_->getWorldSimApi();
  ASSERT_TRUE(world->simAddVehicle("Extra", "ComputerVision", Pose3D(), ""));
  // The raw pointer is kept for its identity: if the refused calls had replaced the settings with
  // an equal copy, the comparison at the end would still notice.
  const VehicleSettings* extra_settings = getSettings().vehicles.at("Extra").get();
  struct Case {
    const char* name;
    const char* message;
  };
  // The second name was added while playing and the third came from the start, so names from both
  // sources count as used.
  const Case cases[] = {
      {"", "Cannot add a vehicle with an empty name"},
      {"Extra", "Cannot add vehicle \"Extra\": a vehicle of that name exists already"},
      {"ComputerVision",
       "Cannot add vehicle \"ComputerVision\": a vehicle of that name exists already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ThrowsMessage needs something to call, hence the lambda. Given a plain string, it compares
    // the whole message and not a part of it.
    EXPECT_THAT(
        [&] {
          world->simAddVehicle(c.name, "ComputerVision", Pose3D(), "");
        },
        ::testing::ThrowsMessage<std::invalid_argument>(c.message));
  }
  EXPECT_THAT(world->listVehicles(), ElementsAre("ComputerVision", "Extra"));
  EXPECT_EQ(getSettings().vehicles.at("Extra").get(), extra_settings);
  EXPECT_EQ(getSettings().vehicles.count(""), 0u);
}

// The director comes to the CameraDirector settings' place with its external camera; the
// settings' external cameras are named after their entries and placed without the NED origin.
// The keyboard flies the computer-vision pawn from the start; with no key held a pose set by a
// client stays exactly as set.
TEST_F(SimModeVehicleSetUpTest, TheKeyboardFliesTheComputerVisionPawnAndLeavesAClientsPoseAlone) {
  start("");
  PawnSimAdapter* adapter = sim_mode_->getVehicleAdapters().front().get();
  auto* pawn = engine::Cast<AComputerVisionPawn>(adapter->getPawn());
  ASSERT_NE(pawn, nullptr);
  UManualPoseController* controller = pawn->getManualPoseController();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->GetName(), "ComputerVision_ManualPoseController");
  EXPECT_EQ(controller->getControlledActor(), pawn);

  engine::UPlayerInput& keys = engine_->GetWorld()->GetFirstPlayerController()->GetPlayerInput();
  const engine::FVector start_location = pawn->GetActorLocation();
  // The key counts as held until it is released, so one press covers all three ticks. The tick
  // after the release lets the pawn come to rest before its location is read.
  keys.InjectKeyPressed("Up");
  for (int frame = 0; frame < 3; ++frame) engine_->Tick();
  keys.InjectKeyReleased("Up");
  engine_->Tick();
  const engine::FVector moved = pawn->GetActorLocation() - start_location;
  // 10 m/s forward (north) for two or three 0.1 s frames.
  EXPECT_GE(moved.X, 199.0f);
  // Two frames give 200 units and three give 300; the bounds leave one unit of slack on either
  // side.
  EXPECT_LE(moved.X, 301.0f);
  EXPECT_NEAR(moved.Y, 0, 1e-3);
  EXPECT_NEAR(moved.Z, 0, 1e-3);

  keys.InjectKeyPressed("D");
  engine_->Tick();
  keys.InjectKeyReleased("D");
  engine_->Tick();
  // The two ticks together turn the pawn by 6 degrees, which is 60 degrees a second for a single
  // 0.1 s frame.
  EXPECT_NEAR(pawn->GetActorRotation().Yaw, 6.0f, 1e-3);

  adapter->setPose(Pose3D(Vec3f(1, 2, -3), Quatf(0.9238795f, 0.1f, 0.2f, 0.3f).normalized()), true);
  // The transform is read back after setPose, so the conversion from NED is already in it. That
  // allows the exact comparisons below, which would catch even a tiny drift from writing the pose
  // again each frame.
  const engine::FTransform set = pawn->GetActorTransform();
  for (int frame = 0; frame < 5; ++frame) engine_->Tick();
  EXPECT_EQ(pawn->GetActorLocation(), set.GetLocation());
  EXPECT_EQ(pawn->GetActorQuat(), set.GetRotation());
}

TEST_F(SimModeVehicleSetUpTest, CamerasOfTheDirectorAndTheSettingsAreSpawnedAndNamed) {
  // Replaces the asset file from SetUp with one that also has the camera director's blueprint.
  // This has to happen before start(), which loads the content. The pieces join as one object: the
  // opening brace, the vehicle assets, the director entry and kCube with the closing brace.
  content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + R"(,
    "/Vonrel/Blueprints/BP_CameraDirector": {"class": "Blueprint", "parent": "CameraDirector"})" +
                                    kCube);
  start(R"(, "CameraDirector": {"FollowDistance": 5, "Yaw": 45},
      "ExternalCameras": {
        "Observer": {"X": 1, "Y": 2, "Z": -3, "Yaw": 90,
                     "CaptureSettings": [{"ImageType": 0, "Width": 320, "Height": 200}]},
        "Unplaced": {}})");
  engine::UWorld* world = engine_->GetWorld();
  auto* director = engine::Cast<ACameraDirector>(world->FindActorByName("CameraDirector"));
  ASSERT_NE(director, nullptr);
  // The sim mode must refer to the very actor found by name in the world, not to a second
  // director.
  EXPECT_EQ(sim_mode_->CameraDirector, director);
  EXPECT_EQ(director->follow_distance, 5);
  ASSERT_NE(director->ExternalCamera, nullptr);
  EXPECT_EQ(director->ExternalCamera->GetName(), "ExternalCamera");
  const engine::FVector origin =
      sim_mode_->getGlobalNedTransform()->getGlobalTransform().GetLocation();
  // X defaults to the follow distance, Z to -2 m.
  EXPECT_TRUE(director->GetActorLocation().Equals(origin + engine::FVector(500, 0, 200), 1e-2));
  EXPECT_NEAR(director->GetActorRotation().Yaw, 45, 1e-3);
  EXPECT_TRUE(director->ExternalCamera->GetActorLocation().Equals(director->GetActorLocation()));
  // A computer-vision run starts looking through the default vehicle's first-person camera.
  PawnSimAdapter* vehicle = sim_mode_->getVehicleAdapters().front().get();
  EXPECT_EQ(director->getMode(), ECameraDirectorMode::CAMERA_DIRECTOR_MODE_FPV);
  ASSERT_NE(vehicle->getCamera("fpv"), nullptr);
  // The player's view target is the camera, while the possessed pawn is what the director follows.
  EXPECT_EQ(world->GetFirstPlayerController()->GetViewTarget(), vehicle->getCamera("fpv"));
  EXPECT_EQ(director->getFollowedActor(), possessed());

  struct Case {
    const char* name;
    engine::FVector location;
    float yaw;
    int scene_width;
  };
  // Observer's X 1, Y 2, Z -3 becomes 100, 200, 300 with no origin added. Unplaced has an empty
  // entry and shows the defaults: location zero, yaw 0 and a capture width of 256.
  const Case cases[] = {{"Observer", {100, 200, 300}, 90, 320}, {"Unplaced", {0, 0, 0}, 0, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APIPCamera* camera = sim_mode_->getExternalCameras().findOrNull(c.name);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetName(), std::string("external_") + c.name);
    EXPECT_TRUE(camera->GetActorLocation().Equals(c.location, 1e-3));
    EXPECT_NEAR(camera->GetActorRotation().Yaw, c.yaw, 1e-3);
    // Compares pointers: the camera shares the sim mode's global NED transform and has none of its
    // own.
    EXPECT_EQ(camera->getNedTransform(), sim_mode_->getGlobalNedTransform());
    // Key 0 is the "ImageType": 0 that Observer configures. Unplaced names no capture settings,
    // yet its entry for that type must exist, as at() throws for a missing key.
    EXPECT_EQ(camera->getCameraSettings().capture_settings.at(0).width, c.scene_width);
  }
}

}  // namespace
}  // namespace qalt
