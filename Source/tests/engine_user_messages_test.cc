/*
 * Checks that messages and dialogs raised by the core library reach the engine's board and dialog.
 * Tests that need a board start an engine on a minimal level, with the settings text given on the
 * process command line; the dialog test runs without an engine. Results are read back from the
 * board's snapshot and the dialog history. The command line, the dialog state and the visibility
 * flag outlive a test, so the fixture sets or resets them around each one.
 */
#include "Source/engine_user_messages.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/log_messages.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/platform/user_messages.h"
#include "corelib/foundation/settings/settings_loader.h"
#include "corelib/foundation/settings/settings_version.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "engine/ui/message_dialog.h"
#include "engine/ui/on_screen_messages.h"

namespace qalt {
namespace {

using platform::DialogAnswer;
using platform::DialogType;
using platform::UserMessageLevel;

// The game mode named here is what installs the message object under test; the player start is the
// level's only actor.
const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [{"class": "PlayerStart", "name": "PlayerStart"}]})";

class EngineUserMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    // The shared entries lack the outer braces, which are added here to make a complete JSON
    // object.
    content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + "}");
    content_.Write("Maps/First.json", kLevel);
    engine::FMessageDialog::Reset();
    // The flag belongs to the process, and if it were left hidden every board line would be
    // dropped.
    setLogMessagesVisibility(true);
  }
  void TearDown() override {
    // The dialog test never starts an engine, so there may be nothing to shut down.
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
    engine::FMessageDialog::Reset();
  }

  void start(const std::string& settings) {
    // The settings must be on the command line before the engine starts, because start-up reads
    // them.
    platform::setProcessCommandLine(std::vector<std::string>{"-settings=" + settings});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
  }

  // The board line with the text; a default line (no text) when there is none.
  engine::FOnScreenMessage line(const std::string& text) const {
    for (const engine::FOnScreenMessage& shown : engine_->OnScreenMessages().Snapshot())
      if (shown.text == text)
        return shown;
    // Its text is empty, so a test can compare the text to see that a line is absent.
    return {};
  }

  // Searches the whole history, so other dialogs opened during start-up do not matter.
  bool dialogShown(const std::string& message, const std::string& title) const {
    for (const engine::FMessageDialog::Shown& shown : engine::FMessageDialog::History())
      if (shown.message == message && shown.title == title)
        return true;
    return false;
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
};

TEST_F(EngineUserMessagesTest, TheGameModeInstallsItForTheCoreLibrary) {
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})");
  // Compares addresses: the core library must hold this very object, not another of the same kind.
  EXPECT_EQ(&platform::getUserMessages(), EngineUserMessages::instance());
}

TEST_F(EngineUserMessagesTest, CoreLinesGoOnTheBoardInTheirLevelsColour) {
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})");
  struct Case {
    UserMessageLevel level;
    LogDebugLevel colour;
  };
  const Case cases[] = {
      {UserMessageLevel::kInformational, LogDebugLevel::Informational},
      {UserMessageLevel::kSuccess, LogDebugLevel::Success},
      {UserMessageLevel::kFailure, LogDebugLevel::Failure},
      {UserMessageLevel::kUnimportant, LogDebugLevel::Unimportant},
  };
  for (const Case& c : cases) {
    // Each level gets a prefix of its own, such as "Level 0: ", because a shared one would make
    // each message replace the one before.
    const std::string prefix = "Level " + std::to_string(static_cast<int>(c.level)) + ": ";
    SCOPED_TRACE(prefix);
    platform::getUserMessages().logMessageText(prefix, "on", c.level, 5);
    const engine::FOnScreenMessage shown = line(prefix + "on");
    EXPECT_EQ(shown.text, prefix + "on");
    EXPECT_EQ(shown.color, logMessageColor(c.colour));
    EXPECT_FLOAT_EQ(shown.time_to_display, 5);
  }
  // One line per prefix: a later message replaces it.
  platform::getUserMessages().logMessageText("Level 0: ", "off", UserMessageLevel::kFailure, 5);
  EXPECT_EQ(line("Level 0: on").text, "");
  // The replacement takes the later message's colour as well as its text: the line began as
  // Informational and is now a Failure.
  EXPECT_EQ(line("Level 0: off").color, logMessageColor(LogDebugLevel::Failure));
}

TEST_F(EngineUserMessagesTest, CoreDialogsOpenTheEnginesDialogAndReturnItsAnswer) {
  EngineUserMessages& messages = *EngineUserMessages::instance();
  EXPECT_EQ(messages.showMessageDialog(DialogType::kOk, "Read this", "Note"), DialogAnswer::kOk);
  // No answer has been set yet, and the engine's dialog then answers a yes/no question with No.
  EXPECT_EQ(messages.showMessageDialog(DialogType::kYesNo, "Car?", "Choose"), DialogAnswer::kNo);
  engine::FMessageDialog::SetAnswer(engine::EAppMsgType::YesNo, engine::EAppReturnType::Yes);
  EXPECT_EQ(messages.showMessageDialog(DialogType::kYesNo, "Car?", "Choose"), DialogAnswer::kYes);
  const std::vector<engine::FMessageDialog::Shown> shown = engine::FMessageDialog::History();
  // Questions answered by a preset count too: one Ok and two YesNo dialogs. The history is a copy
  // taken here, so the dialog opened by the chooser below is not in it.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].type, engine::EAppMsgType::Ok);
  EXPECT_EQ(shown[0].message, "Read this");
  EXPECT_EQ(shown[0].title, "Note");
  EXPECT_EQ(shown[1].type, engine::EAppMsgType::YesNo);
  // The settings' sim-mode chooser takes the person's answer.
  platform::setUserMessages(&messages);
  // The Yes set above still applies, and the chooser maps it to "Car".
  EXPECT_EQ(chooseSimModeByDialog(), "Car");
  // Takes the object out again, so that later tests do not start with it installed.
  platform::setUserMessages(nullptr);
}

TEST_F(EngineUserMessagesTest, SettingsWarningsAreFailureLinesAndErrorsSettingsDialogs) {
  // An old settings version warns; an unknown view mode is an error. Start-up goes on.
  start(R"({"SettingsVersion": 1.0, "SimMode": "ComputerVision", "EnableRpc": false,
            "ViewMode": "Bogus"})");
  // The version 1.0 is printed as "1". The expected text is the complete board line, prefix and
  // suffix together.
  const std::string warning =
      "The settings given with -settings= have \"SettingsVersion\" 1: set \"SettingsVersion\": "
      "1.2 (see " +
      settingsDocsAddress() + ").";
  EXPECT_EQ(line(warning).text, warning);
  EXPECT_EQ(line(warning).color, logMessageColor(LogDebugLevel::Failure));
  EXPECT_TRUE(dialogShown("ViewMode setting is not recognized: Bogus", "settings.json"));
  // The help line is posted by start-up itself, so its presence shows that neither the warning nor
  // the error stopped it.
  EXPECT_EQ(line("Press F1 to see help").text, "Press F1 to see help");
}

}  // namespace
}  // namespace qalt
