/*
 * Checks the computer-vision pawn inside a real engine running an empty level. Each test calls
 * start with the asset list it wants, spawns the pawn from its blueprint, then drives it directly
 * or by engine ticks and looks at its cameras, mounts and events. The asset list decides whether a
 * camera class can be found, which is how the case of empty mounts is reached.
 */
#include "Source/Vehicles/ComputerVision/cv_pawn.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/pip_camera.h"
#include "Source/vonrel_registration.h"
#include "engine/assets/asset_loader.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::FVector;

// Both blueprints the pawn needs: its own, and the camera's, from which setUpPawnCameras spawns.
constexpr char kAssets[] = R"({
  "/Vonrel/Blueprints/BP_PIPCamera": {"class": "Blueprint", "parent": "PIPCamera"},
  "/Vonrel/Blueprints/BP_ComputerVisionPawn": {"class": "Blueprint",
                                               "parent": "ComputerVisionPawn"}
})";

class CvPawnTest : public ::testing::Test {
 protected:
  // Has to run before spawnPawn, which uses world_. The types are registered and the content
  // written before the engine starts, since the level and the blueprints' parent classes must be
  // there to be found.
  void start(const char* assets) {
    registerVonrelTypes();
    content_.Write("assets.json", assets);
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  // Spawned from the blueprint, as the sim mode's pawn path does.
  AComputerVisionPawn* spawnPawn(const FVector& at) {
    engine::FActorSpawnParameters params;
    params.Name = "Cv";
    return engine::Cast<AComputerVisionPawn>(
        world_->SpawnActor(engine::LoadClass("/Vonrel/Blueprints/BP_ComputerVisionPawn"),
                           engine::FTransform(at), params));
  }

  // Declared before engine_, so it is destroyed after it: the content outlives the engine that
  // reads it.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
};

TEST_F(CvPawnTest, CamerasSitOnTheirMountsAndAnswerToEveryName) {
  start(kAssets);
  AComputerVisionPawn* pawn = spawnPawn({100, 200, 300});
  ASSERT_NE(pawn, nullptr);
  ASSERT_NE(pawn->getPipCameraClass(), nullptr);
  // The side mounts sit 12.5 units either side of the centre, left on negative Y, which puts the
  // two front cameras 25 units apart.
  EXPECT_TRUE(pawn->camera_front_left_base_->GetRelativeLocation().Equals({0, -12.5f, 0}));
  EXPECT_TRUE(pawn->camera_front_right_base_->GetRelativeLocation().Equals({0, 12.5f, 0}));

  pawn->setUpPawnCameras();
  struct Mount {
    APIPCamera* camera;
    engine::USceneComponent* base;
    const char* actor_name;
    float pitch, yaw;
  };
  // Filled only after setUpPawnCameras: the table copies the camera pointers, which are null until
  // then.
  const Mount mounts[] = {
      {pawn->camera_front_center_, pawn->camera_front_center_base_, "Cv_camera_front_center", 0, 0},
      {pawn->camera_front_left_, pawn->camera_front_left_base_, "Cv_camera_front_left", 0, 0},
      {pawn->camera_front_right_, pawn->camera_front_right_base_, "Cv_camera_front_right", 0, 0},
      {pawn->camera_bottom_center_, pawn->camera_bottom_center_base_, "Cv_camera_bottom_center",
       -90, 0},
      {pawn->camera_back_center_, pawn->camera_back_center_base_, "Cv_camera_back_center", 0, -180},
  };
  for (const Mount& m : mounts) {
    SCOPED_TRACE(m.actor_name);
    ASSERT_NE(m.camera, nullptr);
    EXPECT_EQ(m.camera->GetName(), m.actor_name);
    EXPECT_EQ(m.camera->GetRootComponent()->GetAttachParent(), m.base);
    // The pawn stands away from the origin, at (100, 200, 300), so a camera left at the world
    // origin or not following its mount would fail here.
    EXPECT_TRUE(m.camera->GetActorLocation().Equals(m.base->GetComponentLocation(), 1e-3f));
    EXPECT_TRUE(m.camera->GetRootComponent()->GetRelativeRotation().Equals(
        engine::FRotator(m.pitch, m.yaw, 0), 1e-3f));
  }

  const NamedObjectMap<APIPCamera> cameras = pawn->getCameras();
  // The front centre camera also answers to the empty name and to "fpv"; the others have a name
  // and a number each.
  const std::vector<std::pair<std::vector<std::string>, APIPCamera*>> names = {
      {{"front_center", "0", "", "fpv"}, pawn->camera_front_center_},
      {{"front_right", "1"}, pawn->camera_front_right_},
      {{"front_left", "2"}, pawn->camera_front_left_},
      {{"bottom_center", "3"}, pawn->camera_bottom_center_},
      {{"back_center", "4"}, pawn->camera_back_center_},
  };
  for (const auto& entry : names) {
    for (const std::string& name : entry.first)
      EXPECT_EQ(cameras.findOrNull(name), entry.second) << name;
  }
  // Four names for the front centre camera and two for each of the other four: 4 + 4 * 2 = 12. The
  // size counts names, not cameras.
  EXPECT_EQ(cameras.size(), 12u);
}

TEST_F(CvPawnTest, WithoutACameraClassTheMountsStayEmpty) {
  // Only the pawn's own blueprint is listed, so the pawn still spawns but its camera class cannot
  // be found.
  start(R"({"/Vonrel/Blueprints/BP_ComputerVisionPawn": {"class": "Blueprint",
                                                         "parent": "ComputerVisionPawn"}})");
  AComputerVisionPawn* pawn = spawnPawn({0, 0, 0});
  ASSERT_NE(pawn, nullptr);
  EXPECT_EQ(pawn->getPipCameraClass(), nullptr);
  pawn->setUpPawnCameras();
  EXPECT_EQ(pawn->camera_front_center_, nullptr);
  EXPECT_EQ(pawn->getCameras().findOrNull("fpv"), nullptr);
  // Looks at the whole level, so a camera that was spawned but not stored in the pawn would be
  // noticed too.
  EXPECT_TRUE(world_->GetActorsOfClass<APIPCamera>().empty());
}

TEST_F(CvPawnTest, TicksAndHitsReachThePawnEvents) {
  start(kAssets);
  AComputerVisionPawn* pawn = spawnPawn({0, 0, 0});
  ASSERT_NE(pawn, nullptr);
  std::vector<float> ticks;
  // The handlers write to locals of the test by reference, so the pawn must not send events once
  // the test body has ended.
  pawn->getPawnEvents().pawn_tick.connect([&](float dt) {
    ticks.push_back(dt);
  });
  engine::AActor* hit_by = nullptr;
  FVector hit_normal;
  pawn->getPawnEvents().collision.connect(
      [&](engine::UPrimitiveComponent*, engine::AActor* other, engine::UPrimitiveComponent*, bool,
          const FVector&, const FVector& normal, const FVector&, const engine::FHitResult&) {
        hit_by = other;
        hit_normal = normal;
      });

  // Each engine tick should reach the pawn once, so two ticks leave two entries.
  engine_->Tick();
  engine_->Tick();
  EXPECT_EQ(ticks.size(), 2u);

  engine::AActor* other = world_->SpawnActor<engine::AActor>();
  // The hit is reported by hand, so no shapes have to meet; the normal (0, 0, 1) differs from the
  // location (1, 2, 3), which would show up swapped arguments.
  pawn->NotifyHit(nullptr, other, nullptr, true, {1, 2, 3}, {0, 0, 1}, {}, engine::FHitResult());
  EXPECT_EQ(hit_by, other);
  EXPECT_TRUE(hit_normal.Equals({0, 0, 1}));
}

TEST_F(CvPawnTest, EndOfPlayForgetsCamerasAndMounts) {
  start(kAssets);
  AComputerVisionPawn* pawn = spawnPawn({0, 0, 0});
  ASSERT_NE(pawn, nullptr);
  pawn->setUpPawnCameras();
  // Called directly, without destroying the actor, so the pawn can still be read afterwards.
  pawn->EndPlay(engine::EEndPlayReason::Destroyed);
  EXPECT_EQ(pawn->camera_front_center_, nullptr);
  EXPECT_EQ(pawn->camera_back_center_base_, nullptr);
  // The names are still filed, but with null, and values() lists a shared object once: they come
  // back as a single null.
  EXPECT_TRUE(pawn->getCameras().values() == std::vector<APIPCamera*>{nullptr});
}

}  // namespace
}  // namespace qalt
