/*
 * Exercises the world API's scene operations on a small level: spawning, moving and destroying
 * objects, changing their looks, setting segmentation ids, resetting and loading levels. The
 * fixture writes the assets and two maps, passes settings on the command line, starts the engine
 * and takes the sim mode and its API from it. Many calls go through onWorker and are served by
 * frames of the test thread. Direct calls run inline, which lets a test look at the state before
 * the next tick. Several results are also checked on the actors themselves.
 */
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "Source/World/texture_shuffle_actor.h"
#include "Source/World/world_sim_api.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/assets/material.h"
#include "engine/assets/texture.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/render/image_wrapper.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

// Beside the computer-vision vehicle's assets.
const char* kAssets = R"(
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100],
                        "materials": ["/Game/Materials/Grey"]},
  "/Game/Materials/Grey": {"class": "Material", "base_color": [0.5, 0.5, 0.5, 1]},
  "/Game/Materials/Red": {"class": "Material", "base_color": [1, 0, 0, 1]},
  "/Game/Blueprints/BP_Box": {"class": "Blueprint", "parent": "StaticMeshActor",
    "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  "/Vonrel/HUDAssets/DomainRandomizationMaterial": {"class": "Material"})";

// The player start, so the NED origin, is at (0, 0, 100) engine units.
const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [
    {"class": "PlayerStart", "name": "PlayerStart", "location": [0, 0, 100]},
    {"class": "StaticMeshActor", "name": "Crate", "location": [300, 0, 100], "tags": ["Box"],
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
    {"class": "Light", "name": "Lamp"},
    {"class": "TextureShuffleActor", "name": "Shuffler", "tags": ["swap"],
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]}
  ]})";
// The target of the level-load test. It names the same game mode as the first map, so a new sim
// mode comes up after the travel.
const char* kSecondLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"}, "actors": []})";

// The computer-vision sim mode started by its HUD; the test thread is the game thread, so calls
// made on it run inline, and calls from a worker wait for the frames this thread plays.
class WorldSimApiScene : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    // Both asset lists are bare members without outer braces, so they are joined with a comma and
    // wrapped here into one JSON object.
    content_.Write("assets.json",
                   std::string("{") + testing::kComputerVisionVehicleAssets + "," + kAssets + "}");
    content_.Write("Maps/First.json", kLevel);
    content_.Write("Maps/Second.json", kSecondLevel);
    // A single opaque green pixel, encoded as a 1 x 1 PNG for the texture tests.
    const uint8_t rgba[] = {0, 255, 0, 255};
    const std::vector<uint8_t> png = engine::EncodePngRgba8(rgba, sizeof(rgba), 1, 1);
    // Built from the iterator range because PNG data contains zero bytes, at which a C string
    // would end.
    content_.Write("green.png", std::string(png.begin(), png.end()));
    // No vehicle is created, so the scene holds only the level's actors and the tests' fakes.
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false,
                      "Vehicles": {"Idle": {"VehicleType": "ComputerVision", "AutoCreate": false}}})"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
    api_ = sim_mode_->getApiProvider()->getWorldSimApi();
    ASSERT_NE(api_, nullptr);
  }
  // The engine shuts down first, then the process-wide command line is emptied so that the next
  // test does not inherit these settings.
  void TearDown() override {
    engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  template <class Call>
  auto onWorker(Call call) {
    return testing::onWorker(*engine_, std::move(call));
  }

  // Searches the current world on each call, so a test can ask again after a destroy or a tick
  // instead of keeping a pointer that may have gone stale.
  engine::AActor* actor(const std::string& name) const {
    return engine_->GetWorld()->FindActorByName(name);
  }

  // Outlives the engine, whose registry may still refer to it.
  testing::RecordingVehicleSimApi vehicle_{"Cam"};
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
  WorldSimInterface* api_ = nullptr;
};

// NaN compares unequal even to itself, so a pose cannot be compared with an expected NaN pose. The
// seven components are tested one by one, and a single ordinary number among them makes the answer
// false.
bool allNaN(const Pose3D& pose) {
  return std::isnan(pose.position.x()) && std::isnan(pose.position.y()) &&
         std::isnan(pose.position.z()) && std::isnan(pose.orientation.w()) &&
         std::isnan(pose.orientation.x()) && std::isnan(pose.orientation.y()) &&
         std::isnan(pose.orientation.z());
}

TEST_F(WorldSimApiScene, ObjectsAreSpawnedMovedAndDestroyedFromAWorker) {
  const Pose3D pose(Vec3f(1, 2, -3), Quatf::Identity());
  // The level already has a Crate, so the new object is called Crate1 and the caller must use the
  // returned name. The asset is asked for as cube and still found as Cube.
  EXPECT_EQ(onWorker([&] {
              return api_->simSpawnObject("Crate", "cube", pose, Vec3f(2, 2, 2), false, false);
            }),
            "Crate1");
  const Pose3D read = onWorker([&] {
    return api_->simGetObjectPose("crate1");
  });
  // The NED origin is 100 units up, so z = -3 m is engine height 100 + 300 = 400. Reading -3 back
  // shows that the origin is applied in both directions.
  EXPECT_NEAR(read.position.z(), -3.0f, 1e-4);
  EXPECT_EQ(onWorker([&] {
              return api_->simGetObjectScale("Crate1");
            }),
            Vec3f(2, 2, 2));
  EXPECT_THAT(onWorker([&] {
                return api_->simListSceneObjects("Crate.*");
              }),
              ElementsAre("Crate", "Crate1"));
  EXPECT_TRUE(onWorker([&] {
    return api_->simSetObjectPose("Crate1", Pose3D(Vec3f(5, 0, 0), Quatf::Identity()), true);
  }));
  // The origin has x = 0, so 5 m north is simply 500 units.
  EXPECT_FLOAT_EQ(static_cast<float>(actor("Crate1")->GetActorLocation().X), 500.0f);

  // Box is the tag of Crate, not a name. The spawned Crate1 does not carry it and must survive, as
  // the list at the end shows.
  EXPECT_TRUE(onWorker([&] {
    return api_->simDestroyObject("Box");
  }));
  // A missing object is reported as a pose of NaN values and not by an exception, so callers have
  // to test for it.
  EXPECT_TRUE(allNaN(onWorker([&] {
    return api_->simGetObjectPose("Crate");
  })));
  EXPECT_THAT(onWorker([&] {
                return api_->simListSceneObjects("Crate.*");
              }),
              ElementsAre("Crate1"));
}

TEST_F(WorldSimApiScene, AVehiclePawnIsNotDestroyedAndItsVehicleKeepsAnswering) {
  // Called directly, so it runs inline on the game thread and the vehicle can be looked up on the
  // next line.
  ASSERT_TRUE(
      api_->simAddVehicle("Cam", "ComputerVision", Pose3D(Vec3f(2, 0, 0), Quatf::Identity()), ""));
  VehicleSimInterface* vehicle = sim_mode_->getApiProvider()->getVehicleSimApi("Cam");
  ASSERT_NE(vehicle, nullptr);
  // The pawn's name is taken from the newest adapter, since the engine chooses it and it need not
  // be the vehicle name Cam.
  const std::string pawn = sim_mode_->getVehicleAdapters().back()->getPawn()->GetName();
  const engine::FVector location = actor(pawn)->GetActorLocation();
  EXPECT_FALSE(onWorker([&] {
    return api_->simDestroyObject(pawn);
  }));
  // Plays one more frame, so that a destroy that was only queued would have taken effect before
  // the pawn is looked up again.
  engine_->Tick();
  ASSERT_NE(actor(pawn), nullptr);
  EXPECT_EQ(actor(pawn)->GetActorLocation(), location);
  // The adapter's pose is about the vehicle's start: still there, not a destroyed pawn's.
  EXPECT_NEAR(vehicle->getPose().position.norm(), 0.0f, 1e-4);
}

TEST_F(WorldSimApiScene, SpawnFailuresAreErrorsNamingTheAsset) {
  // Meshes and blueprints are listed by short name in alphabetical order. The materials Grey, Red
  // and DomainRandomizationMaterial are absent, as they are not things to spawn.
  EXPECT_THAT(api_->simListAssets(),
              ElementsAre("BP_Box", "BP_ComputerVisionPawn", "BP_PIPCamera", "Cube"));
  EXPECT_THAT(
      [&] {
        onWorker([&] {
          return api_->simSpawnObject("Thing", "Nothing", Pose3D(), Vec3f(1, 1, 1), false, false);
        });
      },
      ThrowsMessage<std::invalid_argument>(
          "There were no objects with name Nothing found in the Registry"));
  // On the game thread the calls run inline, so the destroyed actor still holds its name.
  ASSERT_EQ(api_->simSpawnObject("Ghost", "Cube", Pose3D(), Vec3f(1, 1, 1), false, false), "Ghost");
  // No tick may come between this call and the next spawn: the test depends on the destroyed actor
  // still occupying the name Ghost.
  ASSERT_TRUE(api_->simDestroyObject("Ghost"));
  EXPECT_THAT(
      [&] {
        api_->simSpawnObject("Ghost", "Cube", Pose3D(), Vec3f(1, 1, 1), false, false);
      },
      ThrowsMessage<std::invalid_argument>(
          "Engine could not spawn Cube because of a stale reference of same name"));
  // An unclosed bracket is not a valid pattern. It has to arrive as std::invalid_argument, which
  // std::regex_error is not, so the error type matters here as well as the text.
  EXPECT_THAT(
      [&] {
        api_->simListSceneObjects("(");
      },
      ThrowsMessage<std::invalid_argument>(::testing::HasSubstr("regular expression")));
}

TEST_F(WorldSimApiScene, LooksChangeThroughTheWorldApi) {
  // Loaded separately so that the check below can compare pointers: the crate must use this very
  // material object, not an equal copy.
  auto* red = engine::LoadObject<engine::UMaterial>("/Game/Materials/Red");
  EXPECT_TRUE(onWorker([&] {
    return api_->simSetObjectMaterial("Box", "/Game/Materials/Red", 0);
  }));
  auto* crate_mesh = actor("Crate")->FindComponentByClass<engine::UStaticMeshComponent>();
  EXPECT_EQ(crate_mesh->GetMaterial(0), red);

  const std::string png = content_.Root() + "/green.png";
  EXPECT_TRUE(onWorker([&] {
    return api_->simSetObjectMaterialFromTexture("Crate", png, 0);
  }));
  // The cast gives null if slot 0 still holds the plain Red material, so the ASSERT stops the test
  // before GetParent is called on it.
  auto* instance = engine::Cast<engine::UMaterialInstanceDynamic>(crate_mesh->GetMaterial(0));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetParent(), sim_mode_->getDomainRandMaterial());

  // The level file sets neither the material nor the textures of this actor, so the test fills
  // them in before asking for a swap.
  auto* shuffler = engine::Cast<ATextureShuffleActor>(actor("Shuffler"));
  shuffler->DynamicMaterial = sim_mode_->getDomainRandMaterial();
  shuffler->SwappableTextures = {engine::ImportFileAsTexture2D(png)};
  EXPECT_THAT(onWorker([&] {
                return api_->simSwapTextures("swap", 0, 0, 0);
              }),
              ElementsAre("Shuffler"));
  // Shuffler is still in the level, so the empty result shows that an empty tag matches no actor
  // rather than every one.
  EXPECT_THAT(onWorker([&] {
                return api_->simSwapTextures("", 0, 0, 0);
              }),
              IsEmpty());

  // The lower-case name finds Lamp, so lights are looked up without regard to case. The next check
  // reads the value from the light component itself.
  EXPECT_TRUE(onWorker([&] {
    return api_->simSetLightIntensity("lamp", 7.5f);
  }));
  EXPECT_FLOAT_EQ(engine::Cast<engine::ALight>(actor("Lamp"))->GetLightComponent()->Intensity,
                  7.5f);
}

// Segmentation ids are read and written on the game thread for a worker; names are matched as
// the mesh operations give (exact, lower-cased for reading, or a pattern).
TEST_F(WorldSimApiScene, SegmentationIdsAreSetAndReadFromAWorker) {
  EXPECT_TRUE(onWorker([&] {
    return api_->simSetSegmentationObjectID("Crate", 42, false);
  }));
  EXPECT_EQ(onWorker([&] {
              return api_->simGetSegmentationObjectID("crate");
            }),
            42);
  // The last argument turns the name into a regular expression. The pattern is lower case and
  // still reaches Crate, whose id goes from 42 to 7.
  EXPECT_TRUE(onWorker([&] {
    return api_->simSetSegmentationObjectID("cr.*", 7, true);
  }));
  EXPECT_EQ(onWorker([&] {
              return api_->simGetSegmentationObjectID("crate");
            }),
            7);
  EXPECT_FALSE(onWorker([&] {
    return api_->simSetSegmentationObjectID("Nothing", 3, false);
  }));
  // An unknown name reads as -1, so -1 must not be taken for an id that was set.
  EXPECT_EQ(onWorker([&] {
              return api_->simGetSegmentationObjectID("nothing");
            }),
            -1);
  EXPECT_THROW(onWorker([&] {
                 return api_->simSetSegmentationObjectID("(", 3, true);
               }),
               std::invalid_argument);
  // Still 7 after the unknown name and the broken pattern, so neither failed call changed the
  // crate.
  EXPECT_EQ(onWorker([&] {
              return api_->simGetSegmentationObjectID("crate");
            }),
            7);
}

TEST_F(WorldSimApiScene, ConsoleCommandsRunThroughThePlayerController) {
  // The answer is true even for a made-up command, so callers cannot take it as a sign that the
  // command exists.
  EXPECT_TRUE(onWorker([&] {
    return api_->simRunConsoleCommand("NoSuchCommand 1");
  }));
}

TEST_F(WorldSimApiScene, ASecondResetWhilePausedIsTheCallersErrorAndPlayGoesOn) {
  testing::RecordingVehicleSimApi& vehicle = vehicle_;
  // The registry gets a plain pointer to a fake that the fixture owns. The fake records the calls
  // it receives, which the count at the end relies on.
  sim_mode_->getApiProvider()->insertVehicleSimApi("Cam", &vehicle);
  // With the simulation paused, no update comes between the first two resets, and that is what
  // makes the second one an error.
  api_->simPause(true);
  onWorker([&] {
    api_->reset();
    return 0;
  });
  // The error must travel back to the worker that asked and on to this thread, and not end the
  // frame that served the call.
  EXPECT_THAT(
      [&] {
        onWorker([&] {
          api_->reset();
          return 0;
        });
      },
      ThrowsMessage<std::runtime_error>(
          "Multiple reset() calls detected without call to update()"));
  // The game thread carried on: the next step runs.
  vehicle.update();
  onWorker([&] {
    api_->reset();
    return 0;
  });
  // Three resets were requested and two recorded: the refused one never got as far as the
  // vehicle's record.
  EXPECT_EQ(vehicle.calls.count("reset"), 2u);
}

TEST_F(WorldSimApiScene, ALevelLoadAnswersBeforeTheTravelEndsThisSimMode) {
  int broadcasts = 0;
  // The counter is bound to the current sim mode and does not follow to the one created after the
  // travel.
  sim_mode_->OnLevelLoaded.Add([&] {
    ++broadcasts;
  });
  EXPECT_FALSE(onWorker([&] {
    return api_->simLoadLevel("Nowhere");
  }));
  // The name differs from the existing map First only in case and is refused, so level names are
  // matched exactly, unlike object names.
  EXPECT_FALSE(onWorker([&] {
    return api_->simLoadLevel("first");
  }));
  // Both loads failed and both were announced, so a listener cannot take the event as proof that a
  // level was loaded.
  EXPECT_EQ(broadcasts, 2);

  // Called on the game thread, the answer comes within the frame, before the travel.
  EXPECT_TRUE(api_->simLoadLevel("Second"));
  EXPECT_EQ(broadcasts, 3);
  // The load has been accepted but the old world is still running; the tick below carries out the
  // travel.
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "First");
  engine_->Tick();
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "Second");
  // Fetched anew because sim_mode_ and api_ belong to the world that has just ended and must not
  // be used from here on. Comparing worlds shows that this sim mode is the new level's own.
  ASimModeBase* next = ASimModeBase::getSimMode();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetWorld(), engine_->GetWorld());
}

}  // namespace
}  // namespace qalt
