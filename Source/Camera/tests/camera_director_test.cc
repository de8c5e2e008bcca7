/*
 * Runs a camera director in a small engine and checks what each view change leaves behind: stored
 * mode, view target, shown cameras, on-screen texts, rendering switches, attachments and the actor
 * under manual control. SetUp builds the engine, level, vehicle and cameras; most tests then call
 * initializeForBeginPlay before using a view handler, while the static follow function is tested
 * without it. Handlers are checked right after the call, whereas key presses and the ground
 * observer's movement need engine ticks. The handler table test builds a new world for each case,
 * so no case inherits state from another.
 */
#include "Source/Camera/camera_director.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Camera/pip_camera.h"
#include "Source/Camera/pip_camera_class.h"
#include "Source/Camera/tests/shipped_assets.h"
#include "Source/Input/manual_pose_controller.h"
#include "Source/tests/screen_texts.h"
#include "Source/vonrel_registration.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/world.h"
#include "engine/render/cine_camera_component.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/game_viewport.h"
#include "engine/tests/test_content.h"
#include "engine/ui/on_screen_messages.h"

namespace qalt {
namespace {

using engine::FRotator;
using engine::FVector;
using Mode = ECameraDirectorMode;
using ::testing::ThrowsMessage;

using testing::screenTexts;
using testing::shippedAssets;

// A director with its external camera, a followed vehicle 10 m north of it and the vehicle's
// three cameras, in an empty level with a player.
class CameraDirectorTest : public ::testing::Test {
 protected:
  // Also run again by table cases that need a fresh world: one engine at a time.
  void SetUp() override {
    // The old engine must be gone before the next is built: plain assignment would construct the
    // new one first and only then destroy the old.
    engine_.reset();
    registerVonrelTypes();
    // The content has to be on disk before Start, which loads the level from it.
    content_.Write("assets.json", shippedAssets());
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    controller_ = world_->GetFirstPlayerController();
    ASSERT_NE(controller_, nullptr);
    director_ = spawn<ACameraDirector>(ACameraDirector::StaticClass(), "CameraDirector");
    director_->follow_distance = 3;
    director_->ExternalCamera = camera("ExternalCamera", FVector(-300, 0, 200));
    vehicle_ = spawn<engine::AStaticMeshActor>(engine::AStaticMeshActor::StaticClass(), "Vehicle",
                                               FVector(700, 0, 0));
    // The vehicle's cameras are only placed at its location; the fixture does not attach them to
    // it.
    fpv_ = camera("fpv", FVector(700, 0, 0));
    front_ = camera("front", FVector(700, 0, 0));
    backup_ = camera("backup", FVector(700, 0, 0));
  }

  template <class T>
  T* spawn(const engine::UClass* cls, const std::string& name, const FVector& at = FVector()) {
    engine::FActorSpawnParameters params;
    params.Name = name;
    return engine::Cast<T>(world_->SpawnActor(cls, engine::FTransform(at), params));
  }
  APIPCamera* camera(const std::string& name, const FVector& at) {
    return spawn<APIPCamera>(loadPipCameraClass(), name, at);
  }

  // A camera counts as shown only when its component is both visible and active, so a check for a
  // hidden camera passes if either is off.
  bool shown(const APIPCamera* camera) const {
    return camera->getCameraComponent()->IsVisible() && camera->getCameraComponent()->IsActive();
  }
  engine::UGameViewportClient& viewport() { return *engine_->GameViewport(); }

  // Declared before engine_ and so destroyed after it: the files last as long as the engine that
  // reads them.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  // These pointers lead into the current engine's world. A repeated SetUp fills them anew, so a
  // copy taken before it is stale afterwards.
  engine::UWorld* world_ = nullptr;
  engine::APlayerController* controller_ = nullptr;
  ACameraDirector* director_ = nullptr;
  engine::AActor* vehicle_ = nullptr;
  APIPCamera* fpv_ = nullptr;
  APIPCamera* front_ = nullptr;
  APIPCamera* backup_ = nullptr;
};

// A view handler, the mode it should select and the camera it depends on. The table test runs each
// row twice, with that camera and without it. The handler is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct HandlerCase {
  const char* name;
  void (*handler)(ACameraDirector&);
  Mode mode;
  // Which camera the handler needs: "fpv", "front", "backup" or "external".
  const char* needs;
  // The name as the "Camera is not available" text prints it, which differs from needs: "fpv" is
  // reported as "fpv_camera", "external" as "ExternalCamera".
  const char* missing_name;
};

const HandlerCase kHandlers[] = {
    {"fpv",
     [](ACameraDirector& d) {
       d.inputEventFpvView();
     },
     Mode::CAMERA_DIRECTOR_MODE_FPV, "fpv", "fpv_camera"},
    {"ground",
     [](ACameraDirector& d) {
       d.inputEventGroundView();
     },
     Mode::CAMERA_DIRECTOR_MODE_GROUND_OBSERVER, "external", "ExternalCamera"},
    {"fly with",
     [](ACameraDirector& d) {
       d.inputEventFlyWithView();
     },
     Mode::CAMERA_DIRECTOR_MODE_FLY_WITH_ME, "external", "ExternalCamera"},
    {"manual",
     [](ACameraDirector& d) {
       d.inputEventManualView();
     },
     Mode::CAMERA_DIRECTOR_MODE_MANUAL, "external", "ExternalCamera"},
    {"spring arm",
     [](ACameraDirector& d) {
       d.inputEventSpringArmChaseView();
     },
     Mode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE, "external", "ExternalCamera"},
    {"backup",
     [](ACameraDirector& d) {
       d.inputEventBackupView();
     },
     Mode::CAMERA_DIRECTOR_MODE_BACKUP, "backup", "backup_camera"},
    {"no display",
     [](ACameraDirector& d) {
       // This view shows no camera at all, yet it still depends on the external one: without it
       // the switch is refused like any other.
       d.inputEventNoDisplayView();
     },
     Mode::CAMERA_DIRECTOR_MODE_NODISPLAY, "external", "ExternalCamera"},
    {"front",
     [](ACameraDirector& d) {
       d.inputEventFrontView();
     },
     Mode::CAMERA_DIRECTOR_MODE_FRONT, "front", "front_camera"},
};

TEST_F(CameraDirectorTest, EachHandlerShowsItsCameraOrNamesTheMissingOne) {
  for (const HandlerCase& c : kHandlers) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (present ? " present" : " missing"));
      // The framework has already run SetUp once; the first pass throws that engine away so that
      // all cases start alike.
      SetUp();
      const std::string needs = c.needs;
      // Only the camera under test is withheld, so a refusal can have no other cause.
      APIPCamera* fpv = needs == "fpv" && !present ? nullptr : fpv_;
      APIPCamera* front = needs == "front" && !present ? nullptr : front_;
      APIPCamera* backup = needs == "backup" && !present ? nullptr : backup_;
      // Read after SetUp, because the director and its camera are new in each pass, and before the
      // pointer may be cleared below.
      APIPCamera* external = director_->ExternalCamera;
      if (needs == "external" && !present)
        director_->ExternalCamera = nullptr;
      // Start in FPV (or BACKUP when the fpv camera is the one missing) and clear the board.
      const Mode start =
          needs == "fpv" ? Mode::CAMERA_DIRECTOR_MODE_BACKUP : Mode::CAMERA_DIRECTOR_MODE_FPV;
      // The start mode always differs from the row's own mode, so a handler that did nothing could
      // not pass the present case.
      director_->initializeForBeginPlay(start, vehicle_, fpv, front, backup);
      // The start can post texts of its own; without the clear, one of them could satisfy the
      // Contains checks below.
      engine_->OnScreenMessages().Clear();
      // Taken after the start, so it is the target that a refused switch or the no-display view
      // must leave alone.
      engine::AActor* target_before = controller_->GetViewTarget();

      c.handler(*director_);

      if (!present) {
        // A refused switch changes neither mode nor view target; its one checked effect is the
        // message.
        EXPECT_EQ(director_->getMode(), start);
        EXPECT_EQ(controller_->GetViewTarget(), target_before);
        EXPECT_THAT(screenTexts(*engine_),
                    ::testing::Contains(std::string("Camera is not available: ") + c.missing_name));
        continue;
      }
      EXPECT_EQ(director_->getMode(), c.mode);
      const bool no_display = c.mode == Mode::CAMERA_DIRECTOR_MODE_NODISPLAY;
      EXPECT_EQ(viewport().bDisableWorldRendering, no_display);
      EXPECT_EQ(viewport().EngineShowFlags.Rendering, !no_display);
      // For no display this yields the external camera, but the checks below then expect an
      // unchanged view target and every camera hidden.
      APIPCamera* expected = needs == "fpv"      ? fpv_
                             : needs == "front"  ? front_
                             : needs == "backup" ? backup_
                                                 : external;
      if (no_display) {
        EXPECT_EQ(controller_->GetViewTarget(), target_before);
      } else {
        EXPECT_EQ(controller_->GetViewTarget(), expected);
        EXPECT_THAT(screenTexts(*engine_), ::testing::Contains("Camera: " + expected->GetName()));
      }
      // All four cameras exist here, as the missing case has already moved on. Checking each one
      // catches a switch that shows the new camera but forgets to hide the previous one.
      for (APIPCamera* other : {fpv_, front_, backup_, external}) {
        if (other != expected || no_display)
          EXPECT_FALSE(shown(other)) << other->GetName();
        else
          EXPECT_TRUE(shown(other)) << other->GetName();
      }
      // Only manual mode hands the keyboard the external camera.
      EXPECT_EQ(director_->getManualPoseController()->getControlledActor(),
                c.mode == Mode::CAMERA_DIRECTOR_MODE_MANUAL ? external : nullptr);
    }
  }
}

// The start differs from a handler: with its camera missing it posts the same message but still
// stores the requested mode, where a handler keeps the old one.
TEST_F(CameraDirectorTest, StartInBackupWithoutBackupCameraKeepsTheStoredMode) {
  director_->initializeForBeginPlay(Mode::CAMERA_DIRECTOR_MODE_BACKUP, vehicle_, fpv_, front_,
                                    nullptr);
  EXPECT_EQ(director_->getMode(), Mode::CAMERA_DIRECTOR_MODE_BACKUP);
  EXPECT_THAT(screenTexts(*engine_), ::testing::Contains("Camera is not available: backup_camera"));
  // An unknown mode must throw even though all cameras are given. ThrowsMessage compares the whole
  // text, so rewording the exception breaks this test.
  EXPECT_THAT(
      [&] {
        director_->initializeForBeginPlay(static_cast<Mode>(8), vehicle_, fpv_, front_, backup_);
      },
      ThrowsMessage<std::out_of_range>(
          "Unsupported view mode specified in CameraDirector::initializeForBeginPlay"));
}

TEST_F(CameraDirectorTest, ItsStartBindsTheViewKeys) {
  director_->initializeForBeginPlay(Mode::CAMERA_DIRECTOR_MODE_FPV, vehicle_, fpv_, front_,
                                    backup_);
  engine::UPlayerInput& keys = controller_->GetPlayerInput();
  // M comes first because the start mode is already FPV: only after a switch to manual does the F
  // row prove that its key does something.
  const std::pair<const char*, Mode> rows[] = {{"M", Mode::CAMERA_DIRECTOR_MODE_MANUAL},
                                               {"F", Mode::CAMERA_DIRECTOR_MODE_FPV}};
  for (const auto& [key, mode] : rows) {
    SCOPED_TRACE(key);
    // The press and the release each get a tick, so the second key starts from a state with no key
    // held.
    keys.InjectKeyPressed(key);
    engine_->Tick();
    keys.InjectKeyReleased(key);
    engine_->Tick();
    EXPECT_EQ(director_->getMode(), mode);
  }
}

// Hangs the external camera on the director's root first, so there is a known parent to which the
// spring arm chase must return it.
TEST_F(CameraDirectorTest, SpringArmHoldsTheCameraBehindTheVehicleAndGivesItBack) {
  APIPCamera* external = director_->ExternalCamera;
  engine::USceneComponent* mount = director_->GetRootComponent();
  external->AttachToComponent(mount, engine::FAttachmentTransformRules::KeepWorldTransform());
  // Saved before the start, to show at the end that the camera did not simply keep its first pose.
  const engine::FTransform relative_before = external->GetRootComponent()->GetRelativeTransform();
  director_->initializeForBeginPlay(Mode::CAMERA_DIRECTOR_MODE_FPV, vehicle_, fpv_, front_,
                                    backup_);

  // The second press comes while the chase is already on and must change nothing. If it remembered
  // the spring arm as the camera's former parent, the check for mount after the loop would fail.
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    director_->inputEventSpringArmChaseView();
    EXPECT_EQ(director_->SpringArm->GetAttachParent(), vehicle_->GetRootComponent());
    EXPECT_TRUE(director_->SpringArm->GetRelativeLocation().Equals(FVector(0, 0, 34)));
    EXPECT_EQ(external->GetRootComponent()->GetAttachParent(), director_->SpringArm);
    // The follow_distance of 3 set in SetUp appears here as 300 units along the arm's x axis.
    EXPECT_TRUE(external->GetRootComponent()->GetRelativeLocation().Equals(FVector(300, 0, 0)));
    const FRotator r = external->GetRootComponent()->GetRelativeRotation();
    EXPECT_NEAR(r.Pitch, 10, 1e-3);
    EXPECT_NEAR(r.Yaw, 0, 1e-3);
    EXPECT_NEAR(r.Roll, 0, 1e-3);
  }

  // Leaving the chase puts the camera back where it hung, with the relative pose it has now.
  director_->inputEventFpvView();
  EXPECT_EQ(external->GetRootComponent()->GetAttachParent(), mount);
  EXPECT_TRUE(external->GetRootComponent()->GetRelativeLocation().Equals(FVector(300, 0, 0)));
  // Guards the check above: had the camera started at (300, 0, 0), a restored old pose and a kept
  // new one would look the same.
  EXPECT_FALSE(relative_before.Translation.Equals(FVector(300, 0, 0)));
  // Only the camera goes back; the arm itself stays on the vehicle.
  EXPECT_EQ(director_->SpringArm->GetAttachParent(), vehicle_->GetRootComponent());
}

TEST_F(CameraDirectorTest, LeavingManualReleasesOnlyTheExternalCamera) {
  director_->initializeForBeginPlay(Mode::CAMERA_DIRECTOR_MODE_MANUAL, vehicle_, fpv_, front_,
                                    backup_);
  UManualPoseController* controller = director_->getManualPoseController();
  EXPECT_EQ(controller->getControlledActor(), director_->ExternalCamera);
  director_->inputEventGroundView();
  EXPECT_EQ(controller->getControlledActor(), nullptr);

  // A controller given another actor is left with it.
  controller->controlActor(vehicle_);
  // This switch goes from ground observer to fly with, neither of them manual. It shows that a
  // view change releases the controller only when it holds the external camera.
  director_->inputEventFlyWithView();
  EXPECT_EQ(controller->getControlledActor(), vehicle_);
}

// Both viewport switches must move together, in opposite senses, whether no display is set by the
// start or left through a handler.
TEST_F(CameraDirectorTest, NoDisplayTurnsWorldRenderingOffUntilAnotherView) {
  director_->initializeForBeginPlay(Mode::CAMERA_DIRECTOR_MODE_NODISPLAY, vehicle_, fpv_, front_,
                                    backup_);
  EXPECT_TRUE(viewport().bDisableWorldRendering);
  EXPECT_FALSE(viewport().EngineShowFlags.Rendering);
  director_->inputEventFpvView();
  EXPECT_FALSE(viewport().bDisableWorldRendering);
  EXPECT_TRUE(viewport().EngineShowFlags.Rendering);
}

// Each call moves the follower a share of its way to the goal, and the share grows with the
// distance measured in offset lengths. At 10 lengths the gap is 1000 units and one call covers
// 0.82 of it, 820 units; at 11 lengths it arrives in one call.
TEST_F(CameraDirectorTest, FollowingWeighsTheDistanceFromTheGoal) {
  // The offset is 1 m; the follower starts 1, 10 and 11 offset lengths from the goal.
  const FVector offset(-100, 0, 0);
  struct Case {
    float lengths_from_goal;
    float expected_share;
  };
  const Case cases[] = {{1, 0.01F}, {10, 0.82F}, {11, 1.0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengths_from_goal);
    // The goal is the vehicle's location raised by 4 units plus the offset: (700, 0, 0) becomes
    // (600, 0, 4).
    const FVector goal = vehicle_->GetActorLocation() + FVector(0, 0, 4) + offset;
    // The start is displaced along y only, so the gap is exactly 100, 1000 or 1100 units.
    const FVector start = goal + FVector(0, c.lengths_from_goal * 100, 0);
    fpv_->SetActorLocation(start);
    ACameraDirector::followActorSmoothly(fpv_, vehicle_, offset, false, 0);
    const FVector moved = fpv_->GetActorLocation() - start;
    EXPECT_NEAR(moved.Size() / (goal - start).Size(), c.expected_share, 1e-4);
  }
  // A zero offset jumps onto the goal; a fixed height replaces its z.
  fpv_->SetActorLocation(FVector(0, 0, 0));
  // With no offset there is no length to measure the gap by, so the whole way is covered at once,
  // here to (700, 0, 4).
  ACameraDirector::followActorSmoothly(fpv_, vehicle_, FVector(), false, 0);
  EXPECT_TRUE(fpv_->GetActorLocation().Equals(vehicle_->GetActorLocation() + FVector(0, 0, 4)));
  fpv_->SetActorLocation(FVector(0, 0, 0));
  // The fixed height takes the place of the raised one: z is 200, not 204.
  ACameraDirector::followActorSmoothly(fpv_, vehicle_, FVector(), true, 200);
  EXPECT_TRUE(fpv_->GetActorLocation().Equals(FVector(700, 0, 200)));
}

TEST_F(CameraDirectorTest, GroundObserverFollowsTwoMetresUpAndLooksAtTheVehicle) {
  director_->initializeForBeginPlay(Mode::CAMERA_DIRECTOR_MODE_GROUND_OBSERVER, vehicle_, fpv_,
                                    front_, backup_);
  APIPCamera* external = director_->ExternalCamera;
  // Moved after the start, so the camera has to catch up instead of already being in place.
  vehicle_->SetActorLocation(FVector(1700, 0, 0));
  // Many ticks are needed because the share shrinks near the goal. At the 0.01 measured above for
  // one offset length, 800 steps would leave about 0.0003 of a 1000-unit gap, 0.3 units, within
  // the tolerance of 1.
  for (int i = 0; i < 800; ++i) engine_->Tick();
  EXPECT_NEAR(external->GetActorLocation().Z, 200, 1);
  EXPECT_NEAR(external->GetActorLocation().X, 1700 + director_->getFollowOffset().X, 1);
  // Turned towards the vehicle: ahead along +x, looking down at it.
  const FRotator r = external->GetActorRotation();
  EXPECT_NEAR(r.Yaw, 0, 0.5);
  // The camera is at z 200 and the vehicle at 0, so the pitch must be negative; its exact value
  // depends on the follow offset.
  EXPECT_LT(r.Pitch, 0);
}

}  // namespace
}  // namespace qalt
