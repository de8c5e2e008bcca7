#pragma once

#include <string>

#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/simulator_settings.h"

// Start-up road of the settings: find the settings text ("-settings=" on the command line, else
// "settings.json" beside the executable, in the launch folder, then in the user settings
// folder), parse it, or write a default file when none exists, load every group, and show the
// warnings and errors to the user. Runs on the game thread before any simulation thread.
namespace qalt {

inline constexpr char kSettingsFileName[] = "settings.json";
inline constexpr char kSettingsCommandLineOption[] = "-settings=";

// Loads into the process-wide `getSettingsJson` and `getSettings` singletons.
void loadSettingsAtStart();
// The same over the given document and record.
void loadSettingsAtStart(SimulatorSettings& settings, SettingsJson& settings_json);

// The first source that yields a text wins; false when none did. `given_as_text`, when given,
// is set when the text came itself with "-settings=".
bool findSettingsText(std::string& settings_text, bool* given_as_text = nullptr);
// True whenever the command line holds "-settings=": its value names a file, or is the text. A
// value that is neither throws std::invalid_argument naming the value and saying what it is: a
// folder, no such file, or JSON that does not parse.
bool readSettingsFromCommandLine(std::string& settings_text, bool* given_as_text = nullptr);
// False when no file exists at path. A file that cannot be read throws std::runtime_error
// "Cannot read settings file.".
bool readSettingsFile(const std::string& file_path, std::string& settings_text);

std::string launchFolderSettingsPath();
std::string userSettingsFilePath();

// The places findSettingsText reads, in its order, for a person: one a line.
std::string describeSettingsSearch();

// Writes the default settings file to the user settings folder: a pointer to the settings
// documentation, the version and the multirotor sim mode. The document keeps these keys and
// settings.settings_text becomes "{}".
void createDefaultSettingsFile(SimulatorSettings& settings, SettingsJson& settings_json);

// Asks the user whether to simulate a car; "Car" for Yes, "Multirotor" otherwise.
std::string chooseSimModeByDialog();

}  // namespace qalt
