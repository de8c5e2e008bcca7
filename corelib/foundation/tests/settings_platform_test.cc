/*
 * Checks the process-wide platform services: command line, launch folder, file reads and the
 * channel for user messages. The command line, launch folder, logger and message sink are global
 * state behind free functions, so the tests that change one restore or clear it at the end. File
 * checks run inside a temporary folder that deletes itself.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/platform/file_access.h"
#include "corelib/foundation/platform/launch_folder.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/platform/user_messages.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing_support::ScopedTempDir;
using testing_support::writeFile;

TEST(ProcessCommandLine, FindsTheFirstOptionWithoutRegardToCaseAndKeepsTheRestWhole) {
  // The first element is the program path, which is dropped: four entries give three arguments.
  const char* argv[] = {"/opt/qalt/Qalt", "-windowed", "-Settings={ \"SimMode\": \"Car\" }",
                        "-settings=second"};
  platform::setProcessCommandLine(4, argv);
  EXPECT_THAT(platform::processCommandLine(),
              ElementsAre("-windowed", "-Settings={ \"SimMode\": \"Car\" }", "-settings=second"));
  std::string value = "unchanged";
  // The value is all that follows the equals sign of the first match, spaces and quotes included,
  // so "-settings=second" loses.
  ASSERT_TRUE(platform::findCommandLineValue("-settings=", value));
  EXPECT_EQ(value, "{ \"SimMode\": \"Car\" }");

  // Without the equals sign the option does not match the prefix, and a failed lookup leaves the
  // caller's string alone.
  platform::setProcessCommandLine({"-settings"});
  value = "unchanged";
  EXPECT_FALSE(platform::findCommandLineValue("-settings=", value));
  EXPECT_EQ(value, "unchanged");
  platform::setProcessCommandLine({});
}

TEST(LaunchFolder, IsAbsolute) {
  std::string old = platform::launchFolder();
  EXPECT_TRUE(std::filesystem::path(old).is_absolute());
  // A relative folder is resolved against the current directory when set, and comes back absolute
  // and normalized.
  platform::setLaunchFolder("relative/folder");
  EXPECT_EQ(platform::launchFolder(),
            (std::filesystem::current_path() / "relative/folder").lexically_normal().string());
  platform::setLaunchFolder(old);
  EXPECT_EQ(platform::launchFolder(), old);
}

TEST(FileAccess, OnlyRegularFilesExistAndReadWhole) {
  ScopedTempDir dir;
  std::string text(100000, 'x');
  writeFile(dir.file("a.json"), text);
  EXPECT_TRUE(platform::fileExists(dir.file("a.json")));
  EXPECT_FALSE(platform::fileExists(dir.path()));
  EXPECT_FALSE(platform::fileExists(""));
  // A 5000-character name is beyond what common file systems accept, so the lookup itself fails;
  // that must yield false, not an exception.
  EXPECT_FALSE(platform::fileExists(dir.file(std::string(5000, 'n'))));

  std::string read = "unchanged";
  EXPECT_FALSE(platform::loadFileToString(dir.file("missing.json"), read));
  EXPECT_EQ(read, "unchanged");
  ASSERT_TRUE(platform::loadFileToString(dir.file("a.json"), read));
  EXPECT_EQ(read, text);
}

// Keeps each level and message in arrival order. The tests install it by address, so it must be
// uninstalled before it goes out of scope.
class CapturingLogger : public common_utils::Utils::Logger {
 public:
  void log(int level, const std::string& message) override { lines.emplace_back(level, message); }
  std::vector<std::pair<int, std::string>> lines;
};

TEST(ConsoleUserMessages, LogsLinesAndDialogsAndAnswersAtOnce) {
  CapturingLogger logger;
  common_utils::Utils::Logger* old = common_utils::Utils::getSetLogger();
  common_utils::Utils::getSetLogger(&logger);

  platform::ConsoleUserMessages console;
  console.logMessageText("Loaded settings from ", "/x/settings.json",
                         platform::UserMessageLevel::kInformational, 60);
  console.logMessageText("Bad: ", "thing", platform::UserMessageLevel::kFailure, 60);
  // A yes/no dialog is answered No until setYesNoAnswer changes it; an OK dialog ignores that
  // setting.
  EXPECT_EQ(console.showMessageDialog(platform::DialogType::kYesNo, "Car?", "Choose Vehicle"),
            platform::DialogAnswer::kNo);
  console.setYesNoAnswer(platform::DialogAnswer::kYes);
  EXPECT_EQ(console.showMessageDialog(platform::DialogType::kYesNo, "Car?", "Choose Vehicle"),
            platform::DialogAnswer::kYes);
  EXPECT_EQ(console.showMessageDialog(platform::DialogType::kOk, "Broken", "settings.json"),
            platform::DialogAnswer::kOk);

  common_utils::Utils::getSetLogger(old);
  // Prefix and suffix are joined with nothing between them. Failures log at -1, informational
  // lines and dialogs at 0.
  EXPECT_THAT(logger.lines,
              ElementsAre(Pair(0, "Loaded settings from /x/settings.json"), Pair(-1, "Bad: thing"),
                          Pair(0, "[Choose Vehicle] Car? (answered No)"),
                          Pair(0, "[Choose Vehicle] Car? (answered Yes)"),
                          Pair(0, "[settings.json] Broken (answered OK)")));
}

TEST(UserMessages, TheConsoleStandsInUntilReplaced) {
  platform::UserMessages* console = &platform::getUserMessages();
  EXPECT_NE(dynamic_cast<platform::ConsoleUserMessages*>(console), nullptr);
  {
    testing_support::RecordingUserMessages recording;  // installs itself
    EXPECT_EQ(&platform::getUserMessages(), &recording);
  }
  // The recorder's destructor installs a null sink, which brings back the same console object, not
  // a new one.
  EXPECT_EQ(&platform::getUserMessages(), console);
}

}  // namespace
}  // namespace qalt
