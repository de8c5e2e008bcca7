/*
 * Runs the loading of settings at program start and checks where they come from and what the user
 * is told. A settings argument on the command line is taken first, as a path or as the JSON text
 * itself; then come the file beside the executable, the one in the launch folder and the one in
 * the user's documents. When none is found, a default file is written to the last place. The cases
 * share process-wide state, namely environment, launch folder, command line and message sink, so
 * they must not run at the same time in one process. The fixture sets that state up and puts it
 * back.
 */
#include "corelib/foundation/settings/settings_loader.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/file_system.h"
#include "corelib/foundation/platform/launch_folder.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/settings/settings_version.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using platform::DialogAnswer;
using platform::DialogType;
using platform::UserMessageLevel;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::readFile;
using testing_support::RecordingUserMessages;
using testing_support::ScopedEnv;
using testing_support::ScopedTempDir;
using testing_support::writeFile;

// Each case runs in a temporary home with its own launch folder and an empty command line. The
// file beside the executable is the test program's own folder, so it is removed before and after.
class SettingsLoader : public ::testing::Test {
 protected:
  // Members are initialized in the order of their declaration, so both temporary folders exist
  // before their paths are used here. The two XDG variables are unset because a value from the
  // developer's session could move the documents folder away from the temporary home. The old
  // launch folder has to be read before the body replaces it.
  SettingsLoader()
      : home_env_("HOME", home_.path()),
        xdg_documents_env_("XDG_DOCUMENTS_DIR", std::nullopt),
        xdg_config_env_("XDG_CONFIG_HOME", std::nullopt),
        old_launch_folder_(platform::launchFolder()),
        exe_settings_path_(common_utils::Utils::executableFolder() + "/settings.json"),
        launch_settings_path_(launch_.file("settings.json")),
        user_settings_path_(home_.path() + "/Documents/Vonrel/settings.json") {
    platform::setLaunchFolder(launch_.path());
    platform::setProcessCommandLine({});
    // Removing a file that does not exist is no error, so this works whether or not an earlier run
    // left one behind.
    std::filesystem::remove(exe_settings_path_);
  }
  // This body runs before the members are destroyed, so the launch folder is put back while the
  // temporary one still exists.
  ~SettingsLoader() override {
    std::filesystem::remove(exe_settings_path_);
    platform::setProcessCommandLine({});
    platform::setLaunchFolder(old_launch_folder_);
  }

  // Uses the same entry point as a program start. It can be called several times in one test, and
  // then fills the same two objects again.
  void load() { loadSettingsAtStart(settings_, settings_json_); }

  void writeUserSettings(const std::string& text) {
    std::filesystem::create_directories(home_.path() + "/Documents/Vonrel");
    writeFile(user_settings_path_, text);
  }

  // Both parts must be equal to those of one recorded line; the level is not compared.
  bool hasLine(const std::string& prefix, const std::string& suffix) const {
    for (const auto& line : messages_.lines) {
      if (line.prefix == prefix && line.suffix == suffix) {
        return true;
      }
    }
    return false;
  }

  // The folders must stay ahead of the environment and path members, whose initializers use them.
  // Destruction goes in reverse, so HOME is restored before the temporary home is deleted.
  ScopedTempDir home_;
  ScopedTempDir launch_;
  ScopedEnv home_env_;
  ScopedEnv xdg_documents_env_;
  ScopedEnv xdg_config_env_;
  std::string old_launch_folder_;
  std::string exe_settings_path_;
  std::string launch_settings_path_;
  std::string user_settings_path_;
  RecordingUserMessages messages_;
  SimulatorSettings settings_;
  SettingsJson settings_json_;
};

// The file says what a run without settings simulates, so no later run asks.
TEST_F(SettingsLoader, WithNoFileAnywhereWritesTheDefaultFileOfTheMultirotorMode) {
  load();

  // The keys appear in byte order, as the JSON writer sorts them. The comparison covers the whole
  // file, so a key added to the default file has to be added here too.
  EXPECT_EQ(readFile(user_settings_path_), "{\n  \"SeeDocsAt\": \"" + settingsDocsAddress() +
                                               "\",\n  \"SettingsVersion\": 1.2,\n  \"SimMode\": "
                                               "\"Multirotor\"\n}\n");
  EXPECT_THAT(settingsDocsAddress(), ::testing::EndsWith("/README.md#settings"));
  EXPECT_EQ(settings_json_.filePath(), user_settings_path_);
  // The text kept in the record is an empty object, not the three keys just written. The mode is
  // Multirotor all the same, without a question to the user.
  EXPECT_EQ(settings_.settings_text, "{}");
  EXPECT_EQ(settings_.simmode_name, "Multirotor");
  EXPECT_TRUE(messages_.dialogs.empty());
  EXPECT_TRUE(settings_.warning_messages.empty());
  EXPECT_TRUE(settings_.error_messages.empty());
  EXPECT_TRUE(messages_.lines.empty());

  // The next run reads it as it was written, and asks nothing either.
  SimulatorSettings next;
  // Separate objects stand for a second start. It finds the file written by the first one, which
  // names a mode and a current version, so there is neither a dialog nor a warning. The single
  // vehicle is the default one, since the file lists none.
  SettingsJson next_json;
  loadSettingsAtStart(next, next_json);
  EXPECT_EQ(next.simmode_name, "Multirotor");
  EXPECT_EQ(next.vehicles.size(), 1u);
  EXPECT_TRUE(messages_.dialogs.empty());
  EXPECT_TRUE(next.warning_messages.empty());
}

// The version is current, so the missing mode is the one thing left to ask about. The recorder is
// not told to answer yes here, which leads to the quadrotor.
TEST_F(SettingsLoader, SettingsWithoutASimModeAskForIt) {
  writeFile(launch_settings_path_, R"({"SettingsVersion": 1.2})");
  load();
  ASSERT_EQ(messages_.dialogs.size(), 1u);
  EXPECT_EQ(messages_.dialogs[0].type, DialogType::kYesNo);
  EXPECT_EQ(messages_.dialogs[0].title, "Choose Vehicle");
  EXPECT_EQ(messages_.dialogs[0].message,
            "Would you like to use car simulation? Choose no to use quadrotor simulation.");
  EXPECT_EQ(settings_.simmode_name, "Multirotor");
}

TEST_F(SettingsLoader, AYesToTheChooserSimulatesACar) {
  writeFile(launch_settings_path_, R"({"SettingsVersion": 1.2})");
  messages_.yes_no_answer = DialogAnswer::kYes;
  load();
  EXPECT_EQ(settings_.simmode_name, "Car");
}

// Settings given as text have no file to delete: the warning says what to put in them.
TEST_F(SettingsLoader, AnOldVersionOfSettingsGivenAsTextSaysWhatToAddOrSet) {
  const std::string file_text =
      "You are using newer version of Vonrel with older version of settings.json. You should "
      "delete your settings.json file and restart Vonrel.";
  const std::string see = " (see " + settingsDocsAddress() + ").";
  // An empty warning means that none may be collected.
  struct Case {
    std::string settings;
    bool as_file;
    std::string warning;
  };
  const Case cases[] = {
      {R"({"SimMode": "Car"})", false,
       "The settings given with -settings= have no \"SettingsVersion\": add "
       "\"SettingsVersion\": 1.2" +
           see},
      {R"({"SimMode": "Car", "SettingsVersion": 1.1})", false,
       "The settings given with -settings= have \"SettingsVersion\" 1.1: set "
       "\"SettingsVersion\": 1.2" +
           see},
      {R"({"SimMode": "Car"})", true, file_text},
      {R"({"SimMode": "Car", "SettingsVersion": 1.2})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + (c.as_file ? " in a file" : " as text"));
    // The file is written in each round, but its path is passed just when as_file is set;
    // otherwise the argument carries the JSON itself. Both forms go through the same option, so
    // the loader has to remember which one it met to choose the wording.
    const std::string path = launch_.file("given.json");
    writeFile(path, c.settings);
    platform::setProcessCommandLine({"-settings=" + (c.as_file ? path : c.settings)});
    load();
    // The record is reused from round to round, so this also checks that a load drops the warnings
    // of the one before: the last case expects none after three rounds with one each.
    EXPECT_EQ(settings_.warning_messages,
              c.warning.empty() ? std::vector<std::string>() : std::vector<std::string>{c.warning});
  }
}
TEST_F(SettingsLoader, TheConsoleChooserAnswersWithoutBlockingAndPicksMultirotor) {
  // With no sink set, the call must return by itself; waiting for input would hang a run without a
  // terminal.
  platform::setUserMessages(nullptr);  // the console stand-in; restored by the fixture anyway
  EXPECT_EQ(chooseSimModeByDialog(), "Multirotor");
  platform::setUserMessages(&messages_);
}

// The version 1.0 together with the PX4 key gives an error and no warning. The dialog and the
// collected message must have the same text. A settings file was found, so no default file may be
// written to the user folder.
TEST_F(SettingsLoader, OutdatedSettingsGiveOneErrorDialogTitledSettingsJson) {
  writeFile(launch_settings_path_, R"({"SettingsVersion":1.0,"PX4":{}})");
  load();

  ASSERT_EQ(messages_.dialogs.size(), 2u);  // the chooser, then the error
  const auto& error = messages_.dialogs[1];
  EXPECT_EQ(error.type, DialogType::kOk);
  EXPECT_EQ(error.title, "settings.json");
  EXPECT_THAT(error.message,
              HasSubstr("Following keys in your settings.json needs updating: PX4,"));
  EXPECT_EQ(settings_.error_messages, std::vector<std::string>{error.message});
  EXPECT_TRUE(settings_.warning_messages.empty());
  EXPECT_FALSE(std::filesystem::exists(user_settings_path_));
}

TEST_F(SettingsLoader, WarningsBecomeFailureLines) {
  writeFile(launch_settings_path_, R"({"SimMode": "Car"})");
  load();
  ASSERT_EQ(settings_.warning_messages.size(), 1u);
  // The warning must arrive as one line, with its text in the prefix and nothing in the suffix.
  // The loop accumulates with |= because other lines may be recorded around it.
  bool shown = false;
  for (const auto& line : messages_.lines) {
    shown |= line.prefix == settings_.warning_messages[0] && line.suffix.empty() &&
             line.level == UserMessageLevel::kFailure;
  }
  EXPECT_TRUE(shown);
}

// The file beside the executable is first among the files, so beating it shows that the command
// line comes ahead of them. The spaces around the braces and the colon are there to prove that the
// stored text is the argument itself and not a re-serialized document.
TEST_F(SettingsLoader, InlineCommandLineSettingsWinOverTheFileBesideTheExecutable) {
  writeFile(exe_settings_path_, R"({"SimMode": "Car"})");
  const std::string inline_text = R"({ "SimMode" : "ComputerVision", "ViewMode": "Manual" })";
  platform::setProcessCommandLine({"-windowed", "-settings=" + inline_text});
  load();

  EXPECT_EQ(settings_.simmode_name, "ComputerVision");
  EXPECT_EQ(settings_.initial_view_mode, 3);
  EXPECT_EQ(settings_.settings_text, inline_text);  // quotes and spaces kept
  EXPECT_TRUE(hasLine("Loaded settings from commandline: ", inline_text));
  EXPECT_FALSE(hasLine("Loaded settings from ", exe_settings_path_));
}

// The space in the file name checks that the argument is taken whole. The message names the file
// and differs from the one for inline text.
TEST_F(SettingsLoader, CommandLineValueNamingAFileReadsThatFile) {
  std::string path = launch_.file("my settings.json");
  writeFile(path, R"({"SimMode": "Car"})");
  writeFile(exe_settings_path_, R"({"SimMode": "ComputerVision"})");
  platform::setProcessCommandLine({"-settings=" + path});
  load();
  EXPECT_EQ(settings_.simmode_name, "Car");
  EXPECT_TRUE(hasLine("Loaded settings from ", path));
}

// Each file names another mode, so the result tells which one was read. Removing the files from
// the front brings up the next place in turn. The last step goes through load, since its message
// and the view mode 7 for "Front" need the full path.
TEST_F(SettingsLoader, FilesAreSearchedBesideTheExecutableThenLaunchFolderThenUserFolder) {
  writeFile(exe_settings_path_, R"({"SimMode": "Car"})");
  writeFile(launch_settings_path_, R"({"SimMode": "ComputerVision"})");
  writeUserSettings(R"({"SimMode": "Multirotor", "ViewMode": "Front"})");

  std::string text;
  ASSERT_TRUE(findSettingsText(text));
  EXPECT_EQ(text, R"({"SimMode": "Car"})");

  std::filesystem::remove(exe_settings_path_);
  ASSERT_TRUE(findSettingsText(text));
  EXPECT_EQ(text, R"({"SimMode": "ComputerVision"})");

  std::filesystem::remove(launch_settings_path_);
  load();
  EXPECT_EQ(settings_.simmode_name, "Multirotor");
  EXPECT_EQ(settings_.initial_view_mode, 7);
  EXPECT_TRUE(hasLine("Loaded settings from ", user_settings_path_));
  EXPECT_TRUE(messages_.dialogs.empty());
}

// A test for mere existence would accept the folder and then fail to read it, so the search has to
// ask for a file.
TEST_F(SettingsLoader, AFolderNamedSettingsJsonIsNoSettingsFile) {
  std::filesystem::create_directory(launch_settings_path_);
  std::string text;
  EXPECT_FALSE(findSettingsText(text));
}

// A value that is no file is taken as the text itself; when it is neither, the error names the
// value and says what it is. Nothing is loaded or written.
TEST_F(SettingsLoader, AValueThatIsNeitherAFileNorJsonIsRefusedNamingIt) {
  const std::string folder = launch_.path();
  const std::string missing = launch_.file("no such settings.json");
  struct Case {
    std::string value;
    std::string message;
  };
  // The syntax errors name the byte where parsing stopped, counted from 1. The first text is 12
  // bytes long and ends too early, so the position is 13, one past its end; the second has 5 bytes
  // and gives 6. An empty value gets a message of its own and does not fall through to the file
  // search.
  const Case cases[] = {
      {folder, "-settings= value \"" + folder + "\" is a folder, not a settings file"},
      {missing, "-settings= value \"" + missing +
                    "\": no such file (the value is a settings file's path, or the JSON text "
                    "itself)"},
      {"", "-settings= needs a value: a settings file's path, or the JSON text itself"},
      {R"({"SimMode": )",
       R"(-settings= value "{"SimMode": " is not valid JSON (JSON syntax error at byte 13))"},
      {R"( [1, )", R"(-settings= value " [1, " is not valid JSON (JSON syntax error at byte 6))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The recorder outlives the round, so it is emptied to let the check below speak for this
    // value alone.
    messages_.lines.clear();
    platform::setProcessCommandLine({"-settings=" + c.value});
    EXPECT_THAT(
        [&] {
          load();
        },
        ThrowsMessage<std::invalid_argument>(c.message));
    EXPECT_TRUE(messages_.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(user_settings_path_));
  }
}

// The file exists, so it is used, and the search does not move on to the next place or write a
// default. Empty text raises no parse error in SettingsJson, so the loader has to notice it and
// throw this message itself.
TEST_F(SettingsLoader, AnEmptySettingsFileCannotBeParsed) {
  writeFile(launch_settings_path_, "");
  EXPECT_THAT(
      [&] {
        load();
      },
      ThrowsMessage<std::invalid_argument>("Cannot parse JSON settings_json string."));
}

TEST_F(SettingsLoader, AnUnreadableFileIsReportedAndRaised) {
  // The superuser can read a file without any permission bits, so the load would succeed and the
  // case would fail for no reason in the loader.
  if (geteuid() == 0) {
    GTEST_SKIP() << "file permissions do not bind the superuser";
  }
  writeFile(launch_settings_path_, "{}");
  // The temporary folder can still be cleaned up, because deleting a file needs rights on its
  // folder, not on the file.
  std::filesystem::permissions(launch_settings_path_, std::filesystem::perms::none);
  EXPECT_THAT(
      [&] {
        load();
      },
      ThrowsMessage<std::runtime_error>("Cannot read settings file."));
  EXPECT_TRUE(hasLine("Cannot read file ", launch_settings_path_));
}

// The padding of 5000 characters is longer than the usual limits for paths and file names on
// Linux. Asking the system whether such a name is a file gives an error instead of a plain no, and
// the loader must still go on to read the value as JSON.
TEST_F(SettingsLoader, ALongInlineTextIsNotMistakenForAPath) {
  std::string inline_text = R"({"SimMode": "Car", "Pad": ")" + std::string(5000, 'x') + "\"}";
  platform::setProcessCommandLine({"-settings=" + inline_text});
  load();
  EXPECT_EQ(settings_.simmode_name, "Car");
}

}  // namespace
}  // namespace qalt
