#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Input/input_binding_tables.h"
#include "Source/Input/manual_pose_controller.h"
#include "Source/tests/screen_texts.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::FRotator;
using engine::FVector;
using ::testing::ElementsAreArray;

// Stand-ins for the owners: each handler records its name when it fires.
class ATestDirector : public engine::AActor {
  QALT_DECLARE_CLASS(ATestDirector, engine::AActor)

 public:
  // Grows by one name per handler call, so a key that fired twice or fired a wrong handler as well
  // shows up as extra entries.
  std::vector<std::string> fired;
  void inputEventFpvView() { fired.push_back("fpv"); }
  void inputEventFlyWithView() { fired.push_back("fly"); }
  void inputEventGroundView() { fired.push_back("ground"); }
  void inputEventManualView() { fired.push_back("manual"); }
  void inputEventSpringArmChaseView() { fired.push_back("chase"); }
  void inputEventBackupView() { fired.push_back("backup"); }
  void inputEventNoDisplayView() { fired.push_back("nodisplay"); }
  void inputEventFrontView() { fired.push_back("front"); }
  // A sim mode's reset.
  void reset() { fired.push_back("reset"); }
};
QALT_IMPLEMENT_CLASS(ATestDirector, "TestDirector", "SourceTest", [](engine::UClass&) {})

class ATestHud : public engine::AActor {
  QALT_DECLARE_CLASS(ATestHud, engine::AActor)

 public:
  // Kept apart from the director's list, so a row bound to the wrong owner leaves the list that is
  // checked empty.
  std::vector<std::string> fired;
  void inputEventToggleRecording() { fired.push_back("recording"); }
  void inputEventToggleReport() { fired.push_back("report"); }
  void inputEventToggleHelp() { fired.push_back("help"); }
  void inputEventToggleTrace() { fired.push_back("trace"); }
  void inputEventToggleSubwindow0() { fired.push_back("sub0"); }
  void inputEventToggleSubwindow1() { fired.push_back("sub1"); }
  void inputEventToggleSubwindow2() { fired.push_back("sub2"); }
  void inputEventToggleAll() { fired.push_back("all"); }
};
QALT_IMPLEMENT_CLASS(ATestHud, "TestHud", "SourceTest", [](engine::UClass&) {})

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The content has to be on disk before the engine is made, because the configuration points at
    // this folder and names the level "Empty", which is the map file written here.
    content_.Write("assets.json", "{}");
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "Empty", 1.0 / 60));
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a world that
    // was not loaded. TearDown still runs.
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    pc_ = world_->GetFirstPlayerController();
    ASSERT_NE(pc_, nullptr);
  }
  void TearDown() override { engine_->Shutdown(); }

  engine::UPlayerInput& keys() { return pc_->GetPlayerInput(); }
  // Press and release go into separate ticks, so the engine sees the key down in one frame and up
  // in the next. Handlers that fire on release have run by the time this returns.
  void tap(const std::string& key) {
    keys().InjectKeyPressed(key);
    engine_->Tick();
    keys().InjectKeyReleased(key);
    engine_->Tick();
  }
  // A mapping that has the right name and key but asks for a modifier does not count as found.
  bool hasActionMapping(const std::string& action, const std::string& key) {
    for (const auto& m : keys().GetActionMappings()) {
      if (m.ActionName == action && m.Key == key && !m.bShift && !m.bCtrl && !m.bAlt && !m.bCmd)
        return true;
    }
    return false;
  }

  // Declared before the engine so that it is destroyed after it; the content folder outlives the
  // engine that was configured with it.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  engine::APlayerController* pc_ = nullptr;
};

// ---- Binding tables ----

TEST_F(InputTest, EachTableKeyFiresItsHandlerOnRelease) {
  // The director also plays the sim mode, which is why its class has a reset handler and takes the
  // last set of rows.
  auto* director = world_->SpawnActor<ATestDirector>();
  auto* hud = world_->SpawnActor<ATestHud>();
  setupCameraDirectorInputBindings(director);
  setupHudInputBindings(hud);
  bindInputRows(director, simModeBindingRows<ATestDirector>());

  // The action is the mapping's name and the handler is the text recorded when it fires. The two
  // differ, and some actions start with a capital letter, so the names are compared exactly as
  // written.
  struct Row {
    const char* action;
    const char* key;
    const char* handler;
    bool hud;
  };
  const Row rows[] = {
      {"inputEventFpvView", "F", "fpv", false},
      {"inputEventFlyWithView", "B", "fly", false},
      {"inputEventGroundView", "Backslash", "ground", false},
      {"inputEventManualView", "M", "manual", false},
      {"inputEventSpringArmChaseView", "Slash", "chase", false},
      {"inputEventBackupView", "K", "backup", false},
      {"inputEventNoDisplayView", "Hyphen", "nodisplay", false},
      {"inputEventFrontView", "I", "front", false},
      {"inputEventToggleRecording", "R", "recording", true},
      {"InputEventToggleReport", "Semicolon", "report", true},
      {"InputEventToggleHelp", "F1", "help", true},
      {"InputEventToggleTrace", "T", "trace", true},
      {"InputEventToggleSubwindow0", "One", "sub0", true},
      {"InputEventToggleSubwindow1", "Two", "sub1", true},
      {"InputEventToggleSubwindow2", "Three", "sub2", true},
      {"InputEventToggleAll", "Zero", "all", true},
      {"InputEventResetAll", "BackSpace", "reset", false},
  };
  // In the order bound, each without modifiers.
  std::vector<std::string> mapped, expected;
  // Comparing the whole list in order catches an extra, missing or repeated mapping, which the
  // lookup for each row further down would not: eight director rows, then eight for the HUD, then
  // the reset.
  for (const auto& m : keys().GetActionMappings()) mapped.push_back(m.ActionName + "/" + m.Key);
  for (const Row& row : rows) expected.push_back(std::string(row.action) + "/" + row.key);
  EXPECT_THAT(mapped, ElementsAreArray(expected));

  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    EXPECT_TRUE(hasActionMapping(row.action, row.key));
    // Clearing the owner's list first limits the check to this row's key. The list must still be
    // empty after the press tick and hold exactly one name after the release tick.
    std::vector<std::string>& fired = row.hud ? hud->fired : director->fired;
    fired.clear();
    keys().InjectKeyPressed(row.key);
    engine_->Tick();
    EXPECT_TRUE(fired.empty()) << "fired on press";
    keys().InjectKeyReleased(row.key);
    engine_->Tick();
    EXPECT_THAT(fired, ElementsAreArray({std::string(row.handler)}));
  }
  // Owners take input from the player.
  EXPECT_NE(director->FindComponentByClass<engine::UInputComponent>(), nullptr);
}

TEST_F(InputTest, NothingFiresWhilePaused) {
  auto* director = world_->SpawnActor<ATestDirector>();
  setupCameraDirectorInputBindings(director);
  UManualPoseController pose;
  pose.setupManualPoseInputBindings();
  auto* actor = world_->SpawnActor<engine::AStaticMeshActor>();
  pose.controlActor(actor);

  // Up and W stay down for the two ticks inside the tap below. Their axis values must not reach
  // the controller while the game is paused, so the pose update that follows has nothing to apply.
  world_->SetGamePaused(true);
  keys().InjectKeyPressed("Up");
  keys().InjectKeyPressed("W");
  tap("F");
  pose.updateActorPose(1.0f / 60);
  EXPECT_TRUE(director->fired.empty());
  EXPECT_EQ(actor->GetActorLocation(), FVector());
  EXPECT_EQ(actor->GetActorRotation().Pitch, 0.0f);

  // The press and release while paused are used up, not fired later.
  world_->SetGamePaused(false);
  // One unpaused tick is enough to show whether the release of F had been held back.
  engine_->Tick();
  EXPECT_TRUE(director->fired.empty());
}

TEST_F(InputTest, NoPlayerControllerBindsNothing) {
  // Constructed directly instead of spawned, so there is no world through which to find a player
  // controller. Both binding functions report that with -1 in place of a handle.
  ATestDirector outside;  // in no world
  EXPECT_EQ(bindActionToKey("inputEventFpvView", "F", &outside, [] {}), -1);
  EXPECT_EQ(bindAxisToKey("MoveForward", "Up", 1.0f, &outside, [](float) {}), -1);
}

// ---- Manual pose control ----

class ManualPoseTest : public InputTest {
 protected:
  // The mappings must be made before the actor is taken: taking it binds the mappings that exist
  // then, and making them afterwards would clear the actor again.
  void SetUp() override {
    InputTest::SetUp();
    actor_ = world_->SpawnActor<engine::AStaticMeshActor>();
    pose_.setupManualPoseInputBindings();
    pose_.controlActor(actor_);
  }
  // One frame: input, then the owner's tick.
  void frame(float dt = 1.0f / 60) {
    // The tick must come first, since the pose update uses what the handlers gathered since the
    // last update. The dt goes to the controller alone, so a test can ask for a half-second step
    // without changing how the engine ticks.
    engine_->Tick();
    pose_.updateActorPose(dt);
  }

  engine::AStaticMeshActor* actor_ = nullptr;
  UManualPoseController pose_;
};

TEST_F(ManualPoseTest, MovesAtSpeedInTheActorsOwnFrame) {
  // With a yaw of 90 degrees the actor's forward axis lies along world +y and its right axis along
  // world -x. Movement wrongly applied in the world frame would therefore show up on the wrong
  // axis.
  actor_->SetActorRotation(FRotator(0, 90, 0));  // facing world +y
  struct Case {
    std::vector<const char*> held;
    FVector per_frame;  // world frame, speed 1000 at 60 frames/s
  };
  // About 16.67 units per frame.
  const float step = 1000.0f / 60;
  // Two perpendicular keys each give the full step, so Up with Right covers about 23.6 units along
  // the diagonal. Opposite keys cancel to nothing.
  const Case cases[] = {
      {{"Up"}, FVector(0, step, 0)},
      {{"Down"}, FVector(0, -step, 0)},
      {{"Right"}, FVector(-step, 0, 0)},
      {{"PageUp"}, FVector(0, 0, step)},
      {{"Up", "Right"}, FVector(-step, step, 0)},
      {{"Up", "Down"}, FVector()},
      {{}, FVector()},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const char* key : c.held) name += std::string(key) + " ";
    SCOPED_TRACE(name);
    for (const char* key : c.held) keys().InjectKeyPressed(key);
    // Three frames with the keys held show that the step stays the same: input left over from one
    // frame would make the next one longer.
    for (int i = 0; i < 3; ++i) {
      const FVector before = actor_->GetActorLocation();
      frame();
      const FVector moved = actor_->GetActorLocation() - before;
      EXPECT_NEAR(moved.X, c.per_frame.X, 1e-3);
      EXPECT_NEAR(moved.Y, c.per_frame.Y, 1e-3);
      EXPECT_NEAR(moved.Z, c.per_frame.Z, 1e-3);
    }
    // The cancelled cases are compared exactly, because a tiny leftover velocity would let the
    // actor drift.
    if (c.per_frame == FVector()) {
      EXPECT_EQ(pose_.getVelocity(), FVector());
      EXPECT_EQ(pose_.getPendingTranslation(), FVector());
    }
    for (const char* key : c.held) keys().InjectKeyReleased(key);
    // Released: it stops at once.
    const FVector before = actor_->GetActorLocation();
    frame();
    EXPECT_EQ(actor_->GetActorLocation(), before);
  }
}

TEST_F(ManualPoseTest, AccelerationRampsTheVelocity) {
  pose_.setAcceleration(600);
  keys().InjectKeyPressed("Up");
  // The first half second brings the velocity to 300 and moves the actor 150 units; the second
  // brings it to 600 and adds 300, which makes 450. Each step moves with the velocity already
  // raised; using the old one would give 150 in total.
  frame(0.5f);
  frame(0.5f);
  EXPECT_NEAR(pose_.getVelocity().X, 600, 1e-3);
  EXPECT_NEAR(actor_->GetActorLocation().X, 300 * 0.5 + 600 * 0.5, 1e-2);
}

TEST_F(ManualPoseTest, SpeedKeysStepPerFrameAndNeverStopIt) {
  keys().InjectKeyPressed("LeftShift");
  // Ten frames take the speed from 1000 to 1200, which is 20 per frame.
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_FLOAT_EQ(pose_.getSpeed(), 1200);
  keys().InjectKeyReleased("LeftShift");
  keys().InjectKeyPressed("LeftControl");
  // From 1200 the speed reaches 20 after 59 frames, and the remaining 41 must leave it there. One
  // more step would make it zero, and the keys would no longer move the actor.
  for (int i = 0; i < 100; ++i) {
    frame();
    ASSERT_GT(pose_.getSpeed(), 0) << i;
  }
  EXPECT_FLOAT_EQ(pose_.getSpeed(), 20);
}

TEST_F(ManualPoseTest, TurnsAtTheSameRateAtAnyFrameRate) {
  struct Case {
    const char* key;
    FRotator per_second;
  };
  const Case cases[] = {
      {"W", FRotator(60, 0, 0)},  {"S", FRotator(-60, 0, 0)}, {"D", FRotator(0, 60, 0)},
      {"A", FRotator(0, -60, 0)}, {"E", FRotator(0, 0, 60)},  {"Q", FRotator(0, 0, -60)},
  };
  for (const Case& c : cases) {
    // Half a second is 30 frames of one degree at 60 frames per second and 15 frames of two
    // degrees at 30, so both must end at 30 degrees.
    for (int fps : {60, 30}) {
      SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(fps));
      // Starts from no rotation so that the angles read below belong to this key and frame rate
      // alone.
      actor_->SetActorRotation(FRotator());
      keys().InjectKeyPressed(c.key);
      for (int i = 0; i < fps / 2; ++i) frame(1.0f / fps);  // half a second
      keys().InjectKeyReleased(c.key);
      frame(1.0f / fps);
      const FRotator r = actor_->GetActorRotation();
      EXPECT_NEAR(r.Pitch, c.per_second.Pitch / 2, 1e-3);
      EXPECT_NEAR(r.Yaw, c.per_second.Yaw / 2, 1e-3);
      EXPECT_NEAR(r.Roll, c.per_second.Roll / 2, 1e-3);
    }
  }
}

TEST_F(ManualPoseTest, WithoutAnActorItSaysSoAndMovesNothing) {
  // A second controller that is never given an actor. The fixture's own controller is not updated
  // in this test, so the text on screen comes from this one.
  UManualPoseController idle;
  idle.setupManualPoseInputBindings();
  idle.updateActorPose(1.0f / 60);
  EXPECT_THAT(
      testing::screenTexts(*engine_),
      ::testing::Contains(
          "UManualPoseController::updateActorPose should not be called when actor is not set"));
}

TEST_F(ManualPoseTest, ControlPassesTheKeysFromOneControllerToAnother) {
  // This count already includes the fourteen bindings of the fixture's controller, which is why
  // the number without any pose controller is fourteen lower at the end.
  const size_t pc_bindings = pc_->InputComponent->NumAxisBindings();
  EXPECT_EQ(keys().GetAxisMappings().size(), 14u);
  auto* other_actor = world_->SpawnActor<engine::AStaticMeshActor>();
  UManualPoseController other;
  other.setupManualPoseInputBindings();
  other.controlActor(other_actor);

  // Both fly on the same keys.
  keys().InjectKeyPressed("Up");
  // One engine tick serves both controllers: this call also updates the fixture's own, and the
  // other then needs just its pose update.
  frame();
  other.updateActorPose(1.0f / 60);
  EXPECT_GT(actor_->GetActorLocation().X, 0);
  EXPECT_GT(other_actor->GetActorLocation().X, 0);

  // Releasing its actor takes only this controller's bindings; the other still flies.
  pose_.controlActor(nullptr);
  EXPECT_EQ(pc_->InputComponent->NumAxisBindings(), pc_bindings);
  EXPECT_EQ(keys().GetAxisMappings().size(), 14u);
  const FVector held = actor_->GetActorLocation();
  const FVector other_before = other_actor->GetActorLocation();
  // Up is still held. The tick is called directly instead of through frame(), which would also
  // update the controller that has just given up its actor.
  engine_->Tick();
  other.updateActorPose(1.0f / 60);
  EXPECT_EQ(actor_->GetActorLocation(), held);
  EXPECT_NEAR(other_actor->GetActorLocation().X - other_before.X, 1000.0f / 60, 1e-3);

  other.controlActor(nullptr);
  EXPECT_TRUE(keys().GetAxisMappings().empty());
  EXPECT_EQ(pc_->InputComponent->NumAxisBindings(), pc_bindings - 14);

  // Taking an actor again binds again, with nothing left pending.
  pose_.controlActor(other_actor);
  EXPECT_EQ(keys().GetAxisMappings().size(), 14u);
  EXPECT_EQ(pose_.getPendingTranslation(), FVector());
}

}  // namespace
}  // namespace qalt
