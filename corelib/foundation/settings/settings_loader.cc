/*
 * Finds the settings text, parses it and loads it into the settings record, then shows what the
 * load reported. The sources are tried in a fixed order and the first that yields text ends the
 * search; when none does, a default document is built and saved for later runs. The order inside
 * loadSettingsAtStart matters: the raw text and the given-as-text flag are stored in the record
 * before its groups are loaded, and messages are read after that. Exceptions from finding, parsing
 * or saving are not caught here and end the load.
 */
#include "corelib/foundation/settings/settings_loader.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "corelib/foundation/file_system.h"
#include "corelib/foundation/platform/file_access.h"
#include "corelib/foundation/platform/launch_folder.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/platform/user_messages.h"
#include "corelib/foundation/settings/settings_version.h"
#include "corelib/foundation/settings/sim_mode_names.h"

namespace qalt {
namespace {

using common_utils::Utils::combinePath;
using platform::DialogAnswer;
using platform::DialogType;
using platform::getUserMessages;
using platform::UserMessageLevel;

constexpr float kMessageSeconds = 60;
constexpr char kSettingsErrorTitle[] = "settings.json";

// A syntax error is thrown by the parser itself; the flag test catches an empty text, such as an
// empty settings file, which loadJsonString skips without throwing.
void parseSettingsText(SettingsJson& settings_json, const std::string& settings_text) {
  settings_json.loadJsonString(settings_text);
  if (!settings_json.isLoadSuccess()) {
    throw std::invalid_argument("Cannot parse JSON settings_json string.");
  }
}

// A value given with "-settings=" that names no file must be the settings text itself; when
// it is not, the error says which of the two the value looks meant as.
void checkInlineSettingsText(const std::string& value) {
  const std::string quoted = std::string(kSettingsCommandLineOption) + " value \"" + value + "\"";
  if (value.empty()) {
    throw std::invalid_argument(std::string(kSettingsCommandLineOption) +
                                " needs a value: a settings file's path, or the JSON text itself");
  }
  // Tested before parsing, since a folder's path would otherwise be reported as a missing file.
  if (platform::folderExists(value)) {
    throw std::invalid_argument(quoted + " is a folder, not a settings file");
  }
  // Only whether it parses, and where it breaks, is wanted: the callback keeps no value.
  std::size_t error_byte = 0;
  // Returning normally means the text is valid JSON. The byte position is carried out of the
  // handler because the message depends on what the value looks like, which is decided below.
  try {
    [[maybe_unused]] const SettingsJson::Json discarded = SettingsJson::Json::parse(
        value, [](int, SettingsJson::Json::parse_event_t, SettingsJson::Json&) {
          return false;
        });
    return;
  } catch (const SettingsJson::Json::parse_error& error) {
    error_byte = error.byte;
  }
  // The first character that is not blank decides the message. A value such as my_settings.json
  // starts with a letter and is reported as a missing file, while {"SimMode": } starts with a
  // brace and is reported as broken JSON with the byte where parsing stopped.
  const std::size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (value[first] != '{' && value[first] != '[')) {
    throw std::invalid_argument(quoted +
                                ": no such file (the value is a settings file's path, or the "
                                "JSON text itself)");
  }
  throw std::invalid_argument(quoted + " is not valid JSON (JSON syntax error at byte " +
                              std::to_string(error_byte) + ")");
}

}  // namespace

void loadSettingsAtStart() {
  loadSettingsAtStart(getSettings(), getSettingsJson());
}

void loadSettingsAtStart(SimulatorSettings& settings, SettingsJson& settings_json) {
  std::string settings_text;
  // Cleared first because the search sets this flag to true but does not set it to false; a second
  // load into the same record would otherwise keep the old answer.
  settings.settings_given_as_text = false;
  if (findSettingsText(settings_text, &settings.settings_given_as_text)) {
    settings.settings_text = settings_text;
    parseSettingsText(settings_json, settings_text);
  } else {
    createDefaultSettingsFile(settings, settings_json);
  }

  // The dialog is handed over as a function and is not called here, so whether the user is asked
  // is left to loadSettings.
  settings.loadSettings(settings_json, chooseSimModeByDialog);

  for (const std::string& warning : settings.warning_messages) {
    getUserMessages().logMessageText(warning, "", UserMessageLevel::kFailure, kMessageSeconds);
  }
  // Errors do not stop start-up; each is shown once the load is done.
  for (const std::string& error : settings.error_messages) {
    getUserMessages().showMessageDialog(DialogType::kOk, error, kSettingsErrorTitle);
  }
}

// Later places are not looked at once one yields text, and the files are not merged. A file that
// exists but cannot be read throws, so the search does not slip past it to another file.
bool findSettingsText(std::string& settings_text, bool* given_as_text) {
  if (readSettingsFromCommandLine(settings_text, given_as_text)) {
    return true;
  }
  if (readSettingsFile(combinePath(common_utils::Utils::executableFolder(), kSettingsFileName),
                       settings_text)) {
    return true;
  }
  if (readSettingsFile(launchFolderSettingsPath(), settings_text)) {
    return true;
  }
  return readSettingsFile(userSettingsFilePath(), settings_text);
}

bool readSettingsFromCommandLine(std::string& settings_text, bool* given_as_text) {
  std::string value;
  if (!platform::findCommandLineValue(kSettingsCommandLineOption, value)) {
    return false;
  }
  // A file of that name takes precedence over reading the value as JSON. In that case
  // given_as_text is left untouched, because the text came from a file even though the option
  // named it.
  if (!readSettingsFile(value, settings_text)) {
    // Not a file: the value is the settings text itself. A mistyped path is no JSON either,
    // and the parser's own error would not say that a file was meant.
    checkInlineSettingsText(value);
    getUserMessages().logMessageText("Loaded settings from commandline: ", value,
                                     UserMessageLevel::kInformational, kMessageSeconds);
    settings_text = value;
    if (given_as_text != nullptr) {
      *given_as_text = true;
    }
  }
  return true;
}

bool readSettingsFile(const std::string& file_path, std::string& settings_text) {
  if (!platform::fileExists(file_path)) {
    return false;
  }
  // Read into a local string so that the caller's text stays unchanged when reading fails.
  std::string contents;
  if (!platform::loadFileToString(file_path, contents)) {
    getUserMessages().logMessageText("Cannot read file ", file_path, UserMessageLevel::kFailure,
                                     kMessageSeconds);
    throw std::runtime_error("Cannot read settings file.");
  }
  getUserMessages().logMessageText("Loaded settings from ", file_path,
                                   UserMessageLevel::kInformational, kMessageSeconds);
  settings_text = std::move(contents);
  return true;
}

std::string launchFolderSettingsPath() {
  return combinePath(platform::launchFolder(), kSettingsFileName);
}

std::string userSettingsFilePath() {
  return combinePath(common_utils::Utils::getUserSettingsFolder(), kSettingsFileName);
}

// The order of this list repeats the order of calls in findSettingsText by hand, so a change to
// one needs the same change in the other.
std::string describeSettingsSearch() {
  return std::string("  the ") + kSettingsCommandLineOption + " option\n  " +
         combinePath(common_utils::Utils::executableFolder(), kSettingsFileName) +
         " (beside the executable)\n  " + launchFolderSettingsPath() +
         " (in the folder it was started from)\n"
         "  ~/Documents/Vonrel/settings.json (in the XDG documents folder where one is set), "
         "which is\n  written with the defaults when none of these exists: the multirotor sim "
         "mode with one\n  simple-flight quad\n";
}

void createDefaultSettingsFile(SimulatorSettings& settings, SettingsJson& settings_json) {
  // An empty object rather than an empty string: parseSettingsText refuses empty text, and the
  // keys below need an object to go into. The record's text stays "{}" while the document gains
  // three keys.
  settings.settings_text = "{}";
  parseSettingsText(settings_json, settings.settings_text);
  settings_json.setString("SeeDocsAt", settingsDocsAddress());
  settings_json.setDouble("SettingsVersion", 1.2);
  // What a run without settings simulates, written out, so that later runs ask nothing.
  settings_json.setString("SimMode", kSimModeTypeMultirotor);
  // Saving also records the path in the document, which loadJsonString had cleared. If the folder
  // cannot be written, the exception leaves through loadSettingsAtStart.
  settings_json.saveJsonFile(userSettingsFilePath());
}

std::string chooseSimModeByDialog() {
  // The question ties Yes to the car, so its wording and the mapping below have to change
  // together.
  DialogAnswer answer = getUserMessages().showMessageDialog(
      DialogType::kYesNo,
      "Would you like to use car simulation? Choose no to use quadrotor simulation.",
      "Choose Vehicle");
  return answer == DialogAnswer::kYes ? "Car" : "Multirotor";
}

}  // namespace qalt
