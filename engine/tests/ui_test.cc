#include <iostream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/engine_log.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/input/input_settings.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "engine/ui/console.h"
#include "engine/ui/message_dialog.h"
#include "engine/ui/on_screen_messages.h"
#include "engine/ui/user_widget.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", R"({
      "/Game/UI/BP_Panel": {"class": "WidgetBlueprint", "parent": "UserWidget"}})");
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    engine_ = std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root(), "Empty", 0.5));
    ASSERT_TRUE(engine_->Start());
    pc_ = engine_->GetWorld()->GetFirstPlayerController();
    ASSERT_NE(pc_, nullptr);
    UInputSettings::Get().Clear();
  }
  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
  APlayerController* pc_ = nullptr;
};

TEST_F(UiTest, OnScreenLinesReplaceByKeyAndExpire) {
  engine_->AddOnScreenDebugMessage(1, 1.0f, FColor::Red(), "first");
  engine_->AddOnScreenDebugMessage(2, 10.0f, FColor::Green(), "other");
  engine_->AddOnScreenDebugMessage(1, 1.0f, FColor::Blue(), "second");
  engine_->AddOnScreenDebugMessage(FOnScreenMessages::kAlwaysAdd, 10.0f, FColor::White(), "x");
  engine_->AddOnScreenDebugMessage(FOnScreenMessages::kAlwaysAdd, 10.0f, FColor::White(), "x");
  EXPECT_EQ(engine_->OnScreenMessages().Snapshot().size(), 4u);
  FOnScreenMessage line;
  ASSERT_TRUE(engine_->OnScreenMessages().Find(1, line));
  EXPECT_EQ(line.text, "second");
  EXPECT_EQ(line.color, FColor::Blue());
  engine_->Tick();
  engine_->Tick();  // one second has passed
  EXPECT_FALSE(engine_->OnScreenMessages().Find(1, line));
  EXPECT_TRUE(engine_->OnScreenMessages().Find(2, line));
  engine_->ClearOnScreenDebugMessages();
  EXPECT_TRUE(engine_->OnScreenMessages().Snapshot().empty());
}

// Captures what the board echoes to the standard output stream.
class EchoCapture {
 public:
  EchoCapture() : old_(std::cout.rdbuf(out_.rdbuf())) {}
  ~EchoCapture() { std::cout.rdbuf(old_); }
  // What was echoed since the last call.
  std::string Take() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

 private:
  std::ostringstream out_;
  std::streambuf* old_;
};

// A status line is re-posted every frame, and may pass through several texts in one frame (a
// car posts "Keyboard", then "API"): the console hears the text each line ends the frame with,
// once per change. Here a whole echo interval passes between any two reads of the time.
TEST(OnScreenEcho, EchoesTheTextALineEndsTheFrameWithOncePerChange) {
  EchoCapture echo;
  double now = 0;
  FOnScreenMessages board([&now] {
    return now += FOnScreenMessages::kEchoIntervalSeconds;
  });
  for (int frame = 0; frame < 3; ++frame) {
    board.Add(1, 60, FColor::Green(), "Control Mode: Keyboard");
    board.Add(1, 60, FColor::Green(), "Control Mode: API");
    board.Add(2, 60, FColor::Green(), "Control Mode: API");  // another key: a line of its own
    EXPECT_EQ(echo.Take(), "") << "nothing before the frame ends";
    board.Tick(0.01f);
    EXPECT_EQ(echo.Take(),
              frame == 0 ? "[screen] Control Mode: API\n[screen] Control Mode: API\n" : "")
        << "frame " << frame;
  }
  board.Add(1, 60, FColor::Red(), "Control Mode: API");  // a new colour alone is no news
  board.Tick(0.01f);
  EXPECT_EQ(echo.Take(), "");
  board.Add(1, 60, FColor::Green(), "Control Mode: Keyboard");
  board.Tick(0.01f);
  board.Add(1, 60, FColor::Green(), "Control Mode: Keyboard");
  board.Tick(0.01f);
  EXPECT_EQ(echo.Take(), "[screen] Control Mode: Keyboard\n");

  // Lines that always add are each echoed, in the order they came among the changes.
  board.Add(FOnScreenMessages::kAlwaysAdd, 5, FColor::White(), "note");
  board.Add(1, 60, FColor::Green(), "Control Mode: API");
  board.Add(FOnScreenMessages::kAlwaysAdd, 5, FColor::White(), "note");
  board.Tick(0.01f);
  EXPECT_EQ(echo.Take(), "[screen] note\n[screen] Control Mode: API\n[screen] note\n");

  // Gone from the board, then back with the same text: news again; so after a clear.
  board.Add(3, 1, FColor::White(), "short");
  board.Tick(0.01f);
  board.Tick(2);
  board.Add(3, 1, FColor::White(), "short");
  board.Tick(0.01f);
  board.Clear();
  board.Add(2, 60, FColor::Green(), "Control Mode: API");
  board.Tick(0.01f);
  EXPECT_EQ(echo.Take(), "[screen] short\n[screen] short\n[screen] Control Mode: API\n");
  // Gone within the frame it came: never shown at a frame's end, never echoed.
  board.Add(4, 60, FColor::Green(), "fleeting");
  board.Clear();
  board.Tick(0.01f);
  board.SetEcho(false);
  board.Add(5, 60, FColor::Green(), "quiet");
  board.Tick(0.01f);
  EXPECT_EQ(echo.Take(), "");
}

// Lines re-posted every frame with new values (a vehicle's controls, several vehicles sharing
// a line) would otherwise write and flush the console every frame.
TEST(OnScreenEcho, ChangesComeAtMostOncePerIntervalTheLatestOne) {
  EchoCapture echo;
  double now = 100;
  FOnScreenMessages board([&now] {
    return now;
  });
  const double interval = FOnScreenMessages::kEchoIntervalSeconds;
  board.Add(1, 60, FColor::Green(), "Mode: Keyboard");  // appears: as its frame ends
  board.Add(2, 60, FColor::Red(), "Failed: one");
  board.Tick(0.001f);
  // A thousand frames within one interval, the line flipping every frame.
  for (int frame = 0; frame < 1000; ++frame) {
    board.Add(1, 60, FColor::Green(), frame % 2 == 0 ? "Mode: API" : "Mode: Keyboard");
    board.Add(FOnScreenMessages::kAlwaysAdd, 5, FColor::White(), "");  // never held back
    now += 0.9 * interval / 1000;
    board.Tick(0.001f);
  }
  // Back to the text last echoed when the interval ends: nothing to tell.
  now += interval;
  board.Tick(0.001f);
  board.Add(1, 60, FColor::Green(), "Mode: API");  // a whole interval on: as its frame ends
  board.Tick(0.001f);
  board.Add(1, 60, FColor::Green(), "Mode: Joystick");
  board.Add(2, 60, FColor::Red(), "Failed: two");  // its own key, its own interval
  board.Tick(0.001f);
  board.Add(1, 60, FColor::Green(), "Mode: Keyboard");
  now += interval / 2;
  board.Tick(0.001f);  // still within the interval: held
  now += interval / 2;
  board.Tick(0.001f);  // the latest change comes now, once
  board.Tick(0.001f);
  std::string expected = "[screen] Mode: Keyboard\n[screen] Failed: one\n";
  for (int frame = 0; frame < 1000; ++frame) expected += "[screen] \n";
  expected +=
      "[screen] Mode: API\n"
      "[screen] Failed: two\n"
      "[screen] Mode: Keyboard\n";
  EXPECT_EQ(echo.Take(), expected);
  // The board itself always shows the latest text.
  FOnScreenMessage line;
  ASSERT_TRUE(board.Find(1, line));
  EXPECT_EQ(line.text, "Mode: Keyboard");

  // At the end of a run a held change is told at once.
  board.Add(1, 60, FColor::Green(), "Mode: API");
  board.Tick(0.001f);
  board.Add(1, 60, FColor::Green(), "Mode: Joystick");
  board.Tick(0.001f);
  EXPECT_EQ(echo.Take(), "");
  board.Flush();
  EXPECT_EQ(echo.Take(), "[screen] Mode: Joystick\n");
}

// A line whose text a log line already printed is shown without a console twin; a later change
// of it is echoed as any other.
TEST(OnScreenEcho, ALineTheConsoleAlreadyHasIsNotEchoed) {
  EchoCapture echo;
  double now = 0;
  FOnScreenMessages board([&now] {
    return now += FOnScreenMessages::kEchoIntervalSeconds;
  });
  board.AddEchoed(7, 30, FColor::Green(), "Waiting for mavlink vehicle...");
  board.Tick(0.01f);
  board.Add(7, 30, FColor::Green(), "Waiting for mavlink vehicle...");
  board.Tick(0.01f);
  EXPECT_EQ(echo.Take(), "");
  FOnScreenMessage line;
  ASSERT_TRUE(board.Find(7, line));
  EXPECT_EQ(line.text, "Waiting for mavlink vehicle...");
  board.Add(7, 30, FColor::Green(), "Connected");
  board.Tick(0.01f);
  EXPECT_EQ(echo.Take(), "[screen] Connected\n");
}

// The engine echoes at the end of each frame, and at its shutdown what the end of play showed.
TEST_F(UiTest, TheEngineEchoesLinesAsFramesEndAndAtShutdown) {
  engine_->OnScreenMessages().SetEcho(true);
  EchoCapture echo;
  engine_->AddOnScreenDebugMessage(1, 60, FColor::Green(), "Control Mode: Keyboard");
  engine_->AddOnScreenDebugMessage(1, 60, FColor::Green(), "Control Mode: API");
  engine_->Tick();
  EXPECT_EQ(echo.Take(), "[screen] Control Mode: API\n");
  engine_->AddOnScreenDebugMessage(FOnScreenMessages::kAlwaysAdd, 60, FColor::Green(),
                                   "Data saved");
  engine_->Shutdown();
  EXPECT_EQ(echo.Take(), "[screen] Data saved\n");
}

TEST_F(UiTest, DialogsLogTheirTextAndReturnTheConfiguredAnswer) {
  FMessageDialog::Reset();
  std::vector<std::string> logged;
  std::vector<ELogVerbosity> verbosities;
  const int sink = AddLogSink([&](const FLogLine& l) {
    logged.push_back(l.text);
    verbosities.push_back(l.verbosity);
  });
  EXPECT_EQ(FMessageDialog::Open(EAppMsgType::YesNo, "Use the car?", "Choose Vehicle"),
            EAppReturnType::No);
  FMessageDialog::SetAnswer(EAppMsgType::YesNo, EAppReturnType::Yes);
  EXPECT_EQ(FMessageDialog::Open(EAppMsgType::YesNo, "Use the car?", "Choose Vehicle"),
            EAppReturnType::Yes);
  EXPECT_EQ(FMessageDialog::Open(EAppMsgType::Ok, "Error at startup: boom", "Error"),
            EAppReturnType::Ok);
  RemoveLogSink(sink);
  ASSERT_EQ(FMessageDialog::History().size(), 3u);
  EXPECT_EQ(FMessageDialog::History()[2].title, "Error");
  // Where there was a choice, the line says which answer was taken.
  EXPECT_THAT(logged, ElementsAre("Message dialog \"Choose Vehicle\": Use the car? (answered No)",
                                  "Message dialog \"Choose Vehicle\": Use the car? (answered Yes)",
                                  "Message dialog \"Error\": Error at startup: boom"));
  // A question is an ordinary line; a notice of a problem goes where warnings go.
  EXPECT_THAT(verbosities,
              ElementsAre(ELogVerbosity::Display, ELogVerbosity::Display, ELogVerbosity::Warning));
  FMessageDialog::Reset();
}

TEST_F(UiTest, ConsoleVariablesAndCommandsRunThroughThePlayerController) {
  EXPECT_EQ(pc_->ConsoleCommand("r.CustomDepth 3"), "r.CustomDepth = \"3\"");
  EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("R.CUSTOMDEPTH")->GetInt(), 3);
  std::vector<std::string> seen;
  IConsoleManager::Get().RegisterConsoleCommand(
      "stat.test", "", [&](const std::vector<std::string>& args, UWorld* world) {
        seen = args;
        return world != nullptr ? std::string("ok") : std::string("no world");
      });
  EXPECT_EQ(pc_->ConsoleCommand("stat.test a b", false), "ok");
  EXPECT_THAT(seen, ElementsAre("a", "b"));
  EXPECT_EQ(pc_->ConsoleCommand("NoSuchCommand 1", false),
            "Command not recognized: NoSuchCommand 1");
  IConsoleManager::Get().UnregisterConsoleCommand("stat.test");
}

TEST_F(UiTest, WidgetsKeepVisibilityAndViewportPlace) {
  UClass* panel_class = LoadClass("WidgetBlueprint'/Game/UI/BP_Panel'");
  ASSERT_NE(panel_class, nullptr);
  UUserWidget* panel = CreateWidget(pc_, panel_class);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetOwningPlayer(), pc_);
  EXPECT_EQ(panel->GetWorld(), engine_->GetWorld());
  EXPECT_FALSE(panel->IsVisible());
  panel->AddToViewport(2);
  EXPECT_TRUE(panel->IsVisible());
  panel->SetVisibility(ESlateVisibility::Hidden);
  EXPECT_FALSE(panel->IsVisible());
  EXPECT_TRUE(panel->IsInViewport());
  panel->RemoveFromParent();
  EXPECT_FALSE(panel->IsInViewport());
  EXPECT_EQ(CreateWidget(pc_, AActor::StaticClass()), nullptr);
}

TEST_F(UiTest, InjectedKeysDriveAxisAndActionBindings) {
  UInputSettings& input = UInputSettings::Get();
  input.AddAxisMapping({"MoveForward", "Up", 1.0f});
  input.AddAxisMapping({"MoveForward", "Down", -1.0f});
  input.AddAxisMapping({"MoveForward", "Gamepad_RightTriggerAxis", 1.0f});
  input.AddActionMapping({"Handbrake", "End"});
  input.AddActionMapping({"Handbrake", "End"});  // not added twice
  EXPECT_EQ(input.GetActionMappings().size(), 1u);
  std::vector<float> forward;
  std::vector<std::string> events;
  pc_->InputComponent->BindAxis("MoveForward", [&](float v) {
    forward.push_back(v);
  });
  pc_->InputComponent->BindAction("Handbrake", IE_Pressed, [&] {
    events.push_back("press");
  });
  pc_->InputComponent->BindAction("handbrake", IE_Released, [&] {
    events.push_back("release");
  });
  UPlayerInput& keys = pc_->GetPlayerInput();
  keys.InjectKeyPressed("Up");
  keys.InjectAxis("Gamepad_RightTriggerAxis", 0.25f);
  keys.InjectKeyPressed("End");
  engine_->Tick();
  keys.InjectKeyPressed("Down");
  keys.InjectKeyReleased("End");
  engine_->Tick();
  keys.InjectKeyReleased("Up");
  keys.InjectKeyReleased("Down");
  keys.InjectAxis("Gamepad_RightTriggerAxis", 0);
  engine_->Tick();
  EXPECT_THAT(forward, ElementsAre(1.25f, 0.25f, 0.0f));
  EXPECT_THAT(events, ElementsAre("press", "release"));
  // While the game is paused only bindings that ask for it fire; the keys are used up.
  pc_->InputComponent
      ->BindAction("Handbrake", IE_Pressed,
                   [&] {
                     events.push_back("paused press");
                   })
      .bExecuteWhenPaused = true;
  engine_->GetWorld()->SetGamePaused(true);
  keys.InjectKeyPressed("End");
  keys.InjectKeyPressed("Up");
  engine_->Tick();
  EXPECT_THAT(events, ElementsAre("press", "release", "paused press"));
  EXPECT_EQ(forward.size(), 3u);
  engine_->GetWorld()->SetGamePaused(false);
  engine_->Tick();
  EXPECT_THAT(events, ElementsAre("press", "release", "paused press"));
  EXPECT_THAT(forward, ElementsAre(1.25f, 0.25f, 0.0f, 1.0f));
}

// An actor that took input and went without giving it back leaves the controller's stack with
// it: the controller's own bindings go on, and nothing reaches the freed actor.
TEST_F(UiTest, ADestroyedActorsInputLeavesTheControllersStack) {
  pc_->GetPlayerInput().AddActionMapping({"Honk", "H"});
  int controller_honks = 0;
  pc_->InputComponent->BindAction("Honk", IE_Pressed, [&] {
    ++controller_honks;
  });
  AActor* car = engine_->GetWorld()->SpawnActor<AActor>();
  ASSERT_NE(car, nullptr);
  car->EnableInput(pc_);
  int car_honks = 0;
  car->FindComponentByClass<UInputComponent>()->BindAction("Honk", IE_Pressed, [&] {
    ++car_honks;
  });
  UPlayerInput& keys = pc_->GetPlayerInput();
  const auto honk = [&] {
    keys.InjectKeyPressed("H");
    engine_->Tick();
    keys.InjectKeyReleased("H");
    engine_->Tick();
  };
  honk();
  EXPECT_EQ(car_honks, 1);
  EXPECT_EQ(controller_honks, 1);

  car->Destroy();
  engine_->Tick();  // purged and freed
  honk();
  EXPECT_EQ(car_honks, 1);
  EXPECT_EQ(controller_honks, 2);
}

}  // namespace
}  // namespace engine
