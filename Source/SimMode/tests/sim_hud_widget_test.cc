/*
 * Plays a computer-vision level in a whole engine and checks what its HUD's widget shows and does:
 * report, help, record button, sub-windows and loading screen. The content is a few JSON files in
 * a temporary folder and the settings travel on the process command line, so both have to be in
 * place before start() builds the engine. A test then presses keys, clicks or calls by name, ticks
 * by hand, and reads the outcome from the widget, the sim mode, the cameras, the screen texts or
 * the dialog history. The command line and the dialog history outlive an engine, so the fixture
 * clears them around each test.
 */
#include "Source/SimMode/sim_hud_widget.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/pip_camera.h"
#include "Source/SimMode/loading_screen_widget.h"
#include "Source/SimMode/sim_hud.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "Source/log_messages.h"
#include "Source/tests/screen_texts.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/input/player_input.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "engine/ui/canvas.h"
#include "engine/ui/message_dialog.h"

namespace qalt {
namespace {

// The computer-vision vehicle with cameras that can draw three image kinds, and the two widget
// blueprints as the shipped content has them.
const char* kAssets = R"({
  "/Vonrel/Blueprints/BP_PIPCamera": {
    "class": "Blueprint", "parent": "PIPCamera",
    "components": [
      {"name": "SceneCaptureComponent", "class": "SceneCaptureComponent2D",
       "attach_to": "CameraComponent", "properties": {"CaptureKind": 0}},
      {"name": "DepthVisCaptureComponent", "class": "SceneCaptureComponent2D",
       "attach_to": "CameraComponent", "properties": {"CaptureKind": 3}},
      {"name": "SegmentationCaptureComponent", "class": "SceneCaptureComponent2D",
       "attach_to": "CameraComponent", "properties": {"CaptureKind": 5}}
    ]
  },
  "/Vonrel/Blueprints/BP_ComputerVisionPawn": {"class": "Blueprint",
                                               "parent": "ComputerVisionPawn"},
  "/Vonrel/Blueprints/BP_SimHUDWidget": {"class": "WidgetBlueprint", "parent": "SimHUDWidget"},
  "/Vonrel/Blueprints/BP_LoadingScreenWidget": {"class": "WidgetBlueprint",
                                                "parent": "LoadingScreenWidget"}
})";

// One player start and no vehicle: the pawn a test sees is made from the settings, not placed by
// the level.
const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [{"class": "PlayerStart", "name": "PlayerStart"}]})";

// Compared as a whole with both the dialog and the on-screen line, so a change of one character in
// the message fails the tests.
const char* kNoVehicles =
    "There were no compatible vehicles created for current SimMode! Check your settings.json.";

// A computer-vision run started by its HUD, with the settings' other keys as given; the test
// thread is the game thread.
class HudWidgetTest : public ::testing::Test {
 protected:
  // Writes the content but does not start the engine, which lets a test replace assets.json or
  // choose settings first.
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/First.json", kLevel);
    // The history is shared by the whole process; a dialog left from an earlier test would
    // otherwise satisfy dialogShown().
    engine::FMessageDialog::Reset();
  }
  void TearDown() override {
    // Null when the test has already shut its engine down itself, as the first test does after
    // each case.
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
    engine::FMessageDialog::Reset();
  }

  // Takes further settings as bare JSON members, without braces or a leading comma, and leaves
  // hud_ and sim_mode_ pointing into the running world. It may be called again once the previous
  // engine is gone.
  void start(const std::string& more_settings = "") {
    // The members given are joined on with a comma: "RecordUIVisible": false ends the text as
    // "SteppableClock", "RecordUIVisible": false}. With none given the comma is left out too,
    // since JSON allows none before a closing brace.
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false,
                      "ClockType": "SteppableClock")" +
        (more_settings.empty() ? "" : ", " + more_settings) + "}"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
    auto huds = engine_->GetWorld()->GetActorsOfClass<ASimHUD>();
    // Exactly one HUD, so that taking the front one below is no arbitrary choice.
    ASSERT_EQ(huds.size(), 1u);
    hud_ = huds.front();
    sim_mode_ = hud_->getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
  }

  // A key pressed and let go, and the frame that fires its action.
  void press(const std::string& key) {
    engine::UPlayerInput& keys = engine_->GetWorld()->GetFirstPlayerController()->GetPlayerInput();
    // Both edges go in before the single tick, so one call flips a toggle once and leaves no key
    // held for later frames.
    keys.InjectKeyPressed(key);
    keys.InjectKeyReleased(key);
    engine_->Tick();
  }

  // Matches a whole line, not a part of one.
  bool onScreen(const std::string& text) {
    const std::vector<std::string> texts = testing::screenTexts(*engine_);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  // Message, title and the Ok type must belong to the same dialog; any dialog since the last
  // Reset() counts, not just the latest.
  bool dialogShown(const std::string& text, const std::string& title) {
    for (const engine::FMessageDialog::Shown& shown : engine::FMessageDialog::History())
      if (shown.message == text && shown.title == title && shown.type == engine::EAppMsgType::Ok)
        return true;
    return false;
  }

  // Declared before engine_ and so destroyed after it: the content folder outlives the engine that
  // reads from it.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  // Both are borrowed from the engine's world, set by start() and no longer valid after
  // Shutdown().
  ASimHUD* hud_ = nullptr;
  ASimModeBase* sim_mode_ = nullptr;
};

// Plays once for each case, as the settings are taken up at the start: without RecordUIVisible the
// button shows, with false it does not.
TEST_F(HudWidgetTest, TheStartMakesTheWidgetAndTellsItTheSettings) {
  struct Case {
    const char* settings;
    bool record_button;
  };
  const Case cases[] = {{"", true}, {R"("RecordUIVisible": false)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    start(c.settings);
    USimHUDWidget* widget = hud_->getWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->IsInViewport());
    EXPECT_EQ(widget->GetOwningPlayer(), engine_->GetWorld()->GetFirstPlayerController());
    EXPECT_TRUE(widget->isInitializedForPlay());
    EXPECT_FALSE(widget->isReportContainerShown());
    EXPECT_EQ(widget->getRecordButtonVisibility(), c.record_button);
    // The vehicle was made, so the player has its pawn and nothing is missing.
    EXPECT_FALSE(dialogShown(kNoVehicles, "Error"));
    EXPECT_FALSE(onScreen("Cannot instantiate BP_SimHUDWidget blueprint!"));
    // The next case starts another engine, so this one must be gone first; the null pointer also
    // tells TearDown() that nothing is left to shut down.
    engine_->Shutdown();
    engine_.reset();
  }
}

TEST_F(HudWidgetTest, WidgetAndLoadingScreenAreReachableByName) {
  start();
  // The cast to the base class makes the expected value an object pointer of the general kind,
  // comparable with what a property read by name gives.
  EXPECT_EQ(hud_->GetPropertyValue("widget_"),
            std::optional<engine::FValue>(static_cast<engine::UObject*>(hud_->getWidget())));
  ULoadingScreenWidget* loading = sim_mode_->getLoadingScreenWidget();
  ASSERT_NE(loading, nullptr);
  EXPECT_EQ(sim_mode_->GetPropertyValue("loading_screen_widget_"),
            std::optional<engine::FValue>(static_cast<engine::UObject*>(loading)));

  // The loading screen waits on the viewport, hidden, until a load shows it.
  EXPECT_TRUE(loading->IsInViewport());
  EXPECT_FALSE(loading->IsVisible());
  // Shown by name here and hidden by the direct call after it, which proves that both ways reach
  // the same widget.
  ASSERT_TRUE(sim_mode_->CallFunction("toggleLoadingScreen", {true}));
  EXPECT_TRUE(loading->IsVisible());
  sim_mode_->toggleLoadingScreen(false);
  EXPECT_FALSE(loading->IsVisible());

  // The widget blueprint's events by name, with their arguments in order.
  USimHUDWidget* widget = hud_->getWidget();
  // A setter answers true when it has done its work, and the getter after it reads the state back.
  // Comparing with a filled optional also demands that the call gave a value at all.
  EXPECT_EQ(widget->CallFunction("setHelpContainerVisibility", {true}),
            std::optional<engine::FValue>(true));
  EXPECT_EQ(widget->CallFunction("getHelpContainerVisibility", {}),
            std::optional<engine::FValue>(true));
  EXPECT_EQ(widget->CallFunction("setReportText", {std::string("Vehicle: x")}),
            std::optional<engine::FValue>(true));
  EXPECT_EQ(widget->getReportText(), "Vehicle: x");
  // The arguments are the window's index, whether it shows, and an object that is null here; the
  // window counts as shown even so.
  EXPECT_EQ(widget->CallFunction("setSubwindowVisibility",
                                 {int64_t{1}, true, static_cast<engine::UObject*>(nullptr)}),
            std::optional<engine::FValue>(true));
  // This getter answers with a number, 1 for shown and 0 for hidden, where the help getter answers
  // with a bool.
  EXPECT_EQ(widget->CallFunction("getSubwindowVisibility", {int64_t{1}}),
            std::optional<engine::FValue>(int64_t{1}));
  // There is no fourth window: nothing kept, and the answers of an event left undone.
  EXPECT_EQ(widget->CallFunction("setSubwindowVisibility",
                                 {int64_t{3}, true, static_cast<engine::UObject*>(nullptr)}),
            std::optional<engine::FValue>(false));
  EXPECT_EQ(widget->CallFunction("getSubwindowVisibility", {int64_t{3}}),
            std::optional<engine::FValue>(int64_t{0}));
}

TEST_F(HudWidgetTest, TheReportKeyShowsTheReportAndTheNextHudTickSendsItsText) {
  start();
  USimHUDWidget* widget = hud_->getWidget();
  ASSERT_NE(widget, nullptr);
  // Off: the HUD's tick sends nothing, so what the widget holds stays.
  widget->updateReportText("stale");
  // A whole engine frame, HUD included, so the text would be overwritten here if the HUD sent
  // reports while they are off.
  engine_->Tick();
  EXPECT_EQ(widget->getReportText(), "stale");

  press("Semicolon");
  EXPECT_TRUE(sim_mode_->EnableReport);
  EXPECT_TRUE(widget->isReportContainerShown());
  // The report is due a third of a clock second after reporting began; nothing steps this
  // mode's clock but the test, 0.02 s a step.
  for (int step = 0; step < 100 && sim_mode_->getDebugReport().empty(); ++step) {
    // A third of a second is 17 steps of 0.02 s. The bound of 100 steps, 2 s of clock, is reached
    // only if no report ever comes, and the assertion after the loop then fails.
    getGlobalClock()->step();
    engine_->Tick();
  }
  const std::string report = sim_mode_->getDebugReport();
  ASSERT_NE(report.find("Vehicle: ComputerVision"), std::string::npos) << report;
  // Ticks the HUD alone: a full engine frame could let the sim mode refresh its report after the
  // copy was taken, and the two texts would differ.
  hud_->Tick(0.1f);
  EXPECT_EQ(widget->getReportText(), report);

  // Off again: the container hides and the last text stays.
  press("Semicolon");
  EXPECT_FALSE(sim_mode_->EnableReport);
  EXPECT_FALSE(widget->isReportContainerShown());
  // A text the HUD would never send: if it is still there after the frame, the HUD has stopped
  // sending.
  widget->updateReportText("last");
  engine_->Tick();
  EXPECT_EQ(widget->getReportText(), "last");
}

// Follows the container's state only; what the help says is checked where it is printed and where
// it is drawn.
TEST_F(HudWidgetTest, TheHelpKeyShowsThenHidesTheHelp) {
  start();
  USimHUDWidget* widget = hud_->getWidget();
  EXPECT_FALSE(widget->isHelpContainerShown());
  press("F1");
  EXPECT_TRUE(widget->isHelpContainerShown());
  press("F1");
  EXPECT_FALSE(widget->isHelpContainerShown());
}

TEST_F(HudWidgetTest, WithoutAWindowHelpAndReportArePrinted) {
  start();
  ::testing::internal::CaptureStdout();
  // The capture begins after start() and spans just this key's frame, so nothing the start printed
  // can be mistaken for the help.
  press("F1");
  const std::string help = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(help.find("Keys:\n"), std::string::npos) << help;
  // The keys bound now, the computer-vision body's arrows among them.
  EXPECT_NE(help.find("F1  "), std::string::npos) << help;
  EXPECT_NE(help.find("show or hide this help"), std::string::npos) << help;
  EXPECT_NE(help.find("move forward"), std::string::npos) << help;
  // Printing does not replace the widget's own copy of the lines, which is what a paint draws.
  EXPECT_FALSE(hud_->getWidget()->getHelpLines().empty());

  ::testing::internal::CaptureStdout();
  press("Semicolon");
  // 100 steps of 0.02 s make 2 s of clock, well past the third of a second before the first
  // report.
  for (int step = 0; step < 100; ++step) {
    getGlobalClock()->step();
    engine_->Tick();
  }
  const std::string report = ::testing::internal::GetCapturedStdout();
  // Once, though the report was refreshed many times since.
  EXPECT_EQ(report.find("Report:\nVehicle: ComputerVision"), 0u) << report;
  // The search begins at 1 to pass over the heading found at 0, so any hit would be a second
  // printing.
  EXPECT_EQ(report.find("Report:", 1), std::string::npos) << report;
  ::testing::internal::CaptureStdout();
  press("Semicolon");
  // Compared whole: switching off prints this line and no last report.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Report off; press ; again to print it.\n");
}

// Paints onto a canvas of known size and compares the items drawn, so no window is needed. The
// steps build on one another: recording, started by a click, must be stopped by another before the
// test ends.
TEST_F(HudWidgetTest, TheWidgetDrawsItsPanelsWhereTheLayoutPutsThem) {
  engine::testing::TempContent records;
  // Recordings go to a temporary folder that lives only as long as the test body, which ends
  // before TearDown() shuts the engine down.
  start(R"("Recording": {"Folder": ")" + records.Root() + R"(", "RecordInterval": 0.05},
           "SubWindows": [{"WindowID": 1, "ImageType": 3, "Visible": true,
                           "CameraName": "front_center"}])");
  USimHUDWidget* widget = hud_->getWidget();
  // Window 1 is set visible, so it has its target from the start; the pointer then identifies the
  // texture among the drawn items.
  const engine::UTextureRenderTarget2D* depth = widget->getSubwindowRenderTarget(1);
  ASSERT_NE(depth, nullptr);
  // Each call paints onto a new canvas, so items of an earlier paint cannot satisfy a later check.
  auto paint = [widget] {
    engine::FCanvas canvas(1280, 720);
    widget->NativePaint(canvas);
    return canvas;
  };
  // Matches whole items, which keeps "Record", "REC" and "Stop recording" apart.
  auto hasText = [](const engine::FCanvas& canvas, const std::string& text) {
    const std::vector<std::string> texts = canvas.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };

  // At first: sub-window 1 in the middle slot of the bottom edge, at its target's size, and
  // the record button; no panel.
  engine::FCanvas canvas = paint();
  // Three slots with a margin before, between and after them share the width. Were the margin 8, a
  // slot would be (1280 - 32) / 3 = 416 wide and window 1 would begin at 2 * 8 + 416 = 432.
  const float slot = (1280 - 4 * USimHUDWidget::kMargin) / 3;
  const auto texture = std::find_if(canvas.Items().begin(), canvas.Items().end(), [](auto& item) {
    return item.kind == engine::FCanvasItem::EKind::Texture;
  });
  ASSERT_NE(texture, canvas.Items().end());
  EXPECT_EQ(texture->texture, depth);
  EXPECT_EQ(texture->position.X, 2 * USimHUDWidget::kMargin + slot);
  // Y grows downwards, so the top of the picture is its height above the bottom margin.
  EXPECT_EQ(texture->position.Y, 720 - USimHUDWidget::kMargin - depth->SizeY);
  EXPECT_EQ(texture->extent.X, depth->SizeX);
  EXPECT_TRUE(hasText(canvas, "Record"));
  EXPECT_FALSE(hasText(canvas, "REC"));
  EXPECT_FALSE(hasText(canvas, "show or hide this help"));

  // Help and report show what they were given.
  press("F1");
  // Opened directly and not by its key, so EnableReport stays off and the HUD sends no report over
  // the text given next.
  widget->showReportContainer(true);
  widget->updateReportText("Vehicle: ComputerVision\nspeed 0");
  canvas = paint();
  EXPECT_TRUE(hasText(canvas, "show or hide this help"));
  // The report's text is split at its line break and each line drawn as an item of its own;
  // otherwise this whole-item match would fail.
  EXPECT_TRUE(hasText(canvas, "speed 0"));

  // A click on the record button records (and the next tick shows it); one beside it does not.
  EXPECT_FALSE(widget->NativeOnMouseButtonDown({1280 - 200, 720 - 15}));
  EXPECT_FALSE(sim_mode_->isRecording());
  EXPECT_TRUE(widget->NativeOnMouseButtonDown({1280 - 15, 720 - 15}));
  EXPECT_TRUE(sim_mode_->isRecording());
  hud_->Tick(0.1f);
  canvas = paint();
  EXPECT_TRUE(hasText(canvas, "REC"));
  EXPECT_TRUE(hasText(canvas, "Stop recording"));
  EXPECT_TRUE(widget->NativeOnMouseButtonDown({1280 - 15, 720 - 15}));
  EXPECT_FALSE(sim_mode_->isRecording());

  // Without the record button a click there is not the widget's.
  widget->setRecordButtonVisibility(false);
  canvas = paint();
  EXPECT_FALSE(hasText(canvas, "Record"));
  EXPECT_FALSE(widget->NativeOnMouseButtonDown({1280 - 15, 720 - 15}));
}

TEST_F(HudWidgetTest, TheRecordButtonStartsThenStopsRecording) {
  engine::testing::TempContent records;
  start(R"("Recording": {"Folder": ")" + records.Root() + R"(", "RecordInterval": 0.05})");
  USimHUDWidget* widget = hud_->getWidget();
  ASSERT_FALSE(sim_mode_->isRecording());
  // Goes straight to the handler, without the hit test a mouse click passes through first.
  widget->onToggleRecordingButtonClick();
  EXPECT_TRUE(sim_mode_->isRecording());
  // As the widget blueprint's button calls it.
  ASSERT_TRUE(widget->CallFunction("onToggleRecordingButtonClick", {}));
  EXPECT_FALSE(sim_mode_->isRecording());

  // A widget no HUD set up has no callback: its button does nothing.
  auto* loose = engine::Cast<USimHUDWidget>(
      engine::CreateWidget(engine_->GetWorld(), USimHUDWidget::StaticClass()));
  ASSERT_NE(loose, nullptr);
  loose->onToggleRecordingButtonClick();
  // Recording was off before the loose button was pressed, so a toggle that got through would show
  // as on.
  EXPECT_FALSE(sim_mode_->isRecording());
}

TEST_F(HudWidgetTest, SubWindowKeysEnableTheirCamerasAndShowTheirTargets) {
  // Window 0 the default vehicle's front camera in depth, window 1 an external camera in
  // segmentation, window 2 a camera no vehicle has, so it keeps the default camera (in scene).
  start(R"("ExternalCameras": {"ext": {"X": 2}},
           "SubWindows": [
             {"WindowID": 0, "ImageType": 3, "CameraName": "front_center", "VehicleName": ""},
             {"WindowID": 1, "ImageType": 5, "CameraName": "ext", "External": true},
             {"WindowID": 2, "ImageType": 0, "CameraName": "nope", "VehicleName": "Nobody"}])");
  // The empty name asks for the default vehicle; the cast reaches the cameras, which the adapter
  // holds.
  auto* vehicle = dynamic_cast<PawnSimAdapter*>(sim_mode_->getApiProvider()->getVehicleSimApi(""));
  ASSERT_NE(vehicle, nullptr);
  APIPCamera* front = vehicle->getCamera("front_center");
  APIPCamera* ext = sim_mode_->getExternalCameras().findOrNull("ext");
  ASSERT_NE(front, nullptr);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(hud_->getSubwindowCamera(0), front);
  EXPECT_EQ(hud_->getSubwindowCamera(1), ext);
  // Neither "Nobody" nor "nope" exists, so the window falls back to the default vehicle's default
  // camera, and the message names the window by its index, 2.
  EXPECT_EQ(hud_->getSubwindowCamera(2), vehicle->getCamera(""));
  EXPECT_TRUE(onScreen("Invalid Camera settings in <SubWindows> element2"));

  struct Window {
    APIPCamera* camera;
    ImageType type;
  };
  // The three image types differ, so one window's capture cannot pass for another's even if two
  // windows share a camera.
  const Window windows[] = {{front, ImageType::DepthVis},
                            {ext, ImageType::Segmentation},
                            {vehicle->getCamera(""), ImageType::Scene}};
  USimHUDWidget* widget = hud_->getWidget();
  // Four things must agree for each window: the camera's image type is enabled, its component
  // captures every frame, the widget counts the window as shown, and the widget holds the camera's
  // target. A hidden window must hold none.
  auto expectShown = [&](const bool(&shown)[3]) {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const Window& w = windows[i];
      EXPECT_EQ(w.camera->isImageTypeEnabled(w.type), shown[i]);
      // Passing false yields the component even while its type is switched off; the hidden windows
      // need that, as the pointer is used at once.
      EXPECT_EQ(w.camera->captureComponentOf(w.type, false)->bCaptureEveryFrame, shown[i]);
      EXPECT_EQ(widget->getSubwindowVisibility(i), shown[i] ? 1 : 0);
      EXPECT_EQ(widget->getSubwindowRenderTarget(i),
                shown[i] ? w.camera->renderTargetOf(w.type, false) : nullptr);
      // The comparison above would also pass with null on both sides, so a shown window's target
      // is checked on its own.
      if (shown[i]) {
        EXPECT_NE(widget->getSubwindowRenderTarget(i), nullptr);
      }
    }
  };
  // None of the three windows sets Visible, and without it a window starts hidden.
  expectShown({false, false, false});
  // Keys count from one and windows from zero: One is window 0, Three is window 2.
  press("One");
  expectShown({true, false, false});
  press("Three");
  expectShown({true, false, true});
  press("One");
  expectShown({false, false, true});
  // All follow window 0, which was hidden: every window shows, then every window hides.
  press("Zero");
  expectShown({true, true, true});
  press("Two");
  expectShown({true, false, true});
  // Window 0 shows now, so the state all windows take is hidden; window 1, hidden already, stays
  // so and is not flipped.
  press("Zero");
  expectShown({false, false, false});
}

TEST_F(HudWidgetTest, ASimModeWithoutVehiclesSaysSoAndStillMakesTheWidget) {
  // The settings name a vehicle but AutoCreate keeps it from being made, and the level places
  // none.
  start(R"("Vehicles": {"Idle": {"VehicleType": "ComputerVision", "AutoCreate": false}})");
  EXPECT_EQ(engine_->GetWorld()->GetFirstPlayerController()->GetPawn(), nullptr);
  EXPECT_TRUE(dialogShown(kNoVehicles, "Error"));
  EXPECT_TRUE(onScreen(kNoVehicles));
  const std::vector<engine::FOnScreenMessage> lines = engine_->OnScreenMessages().Snapshot();
  const auto line = std::find_if(lines.begin(), lines.end(), [](const engine::FOnScreenMessage& m) {
    return m.text == kNoVehicles;
  });
  ASSERT_NE(line, lines.end());
  // The colour tells that the line was logged as a failure and not as plain information.
  EXPECT_EQ(line->color, logMessageColor(LogDebugLevel::Failure));
  ASSERT_NE(hud_->getWidget(), nullptr);
  EXPECT_TRUE(hud_->getWidget()->IsInViewport());
  // No camera for any sub-window: each says so, and none shows.
  EXPECT_TRUE(onScreen("Invalid Camera settings in <SubWindows> element2"));
  // With no camera behind it window 0 stays hidden, though this key would otherwise show every
  // window.
  press("Zero");
  EXPECT_EQ(hud_->getWidget()->getSubwindowVisibility(0), 0);
}

TEST_F(HudWidgetTest, WithoutTheWidgetBlueprintTheHudSaysSoAndItsPanelKeysDoNothing) {
  // Replaces the file SetUp() wrote, which works only because the engine has not started yet. The
  // camera and the pawn stay, so a vehicle can be made and just the widgets are absent.
  content_.Write("assets.json", R"({
    "/Vonrel/Blueprints/BP_PIPCamera": {"class": "Blueprint", "parent": "PIPCamera"},
    "/Vonrel/Blueprints/BP_ComputerVisionPawn": {"class": "Blueprint",
                                                 "parent": "ComputerVisionPawn"}})");
  start();
  EXPECT_EQ(hud_->getWidget(), nullptr);
  EXPECT_EQ(sim_mode_->getLoadingScreenWidget(), nullptr);
  EXPECT_TRUE(onScreen("Cannot instantiate BP_SimHUDWidget blueprint!"));
  press("Semicolon");
  // Without a widget the key leaves the flag alone, so reporting does not begin unseen.
  EXPECT_FALSE(sim_mode_->EnableReport);
  press("F1");
  // Without a loading screen its toggle is harmless.
  sim_mode_->toggleLoadingScreen(true);
  // Set by hand, as the key would not do it, to take the HUD's tick through reporting with no
  // widget to send to.
  sim_mode_->EnableReport = true;
  engine_->Tick();
}

}  // namespace
}  // namespace qalt
