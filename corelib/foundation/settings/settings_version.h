#pragma once

#include <string>

#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/simulator_settings.h"

namespace qalt {

// The settings section of the README of the checkout this was built from: what the default file
// and the version messages point users to, for the settings and for upgrading an old file.
std::string settingsDocsAddress();

// Whether the document is an untouched default one (nothing, or only "SeeDocsAt" and a version).
// Records the version found ("SettingsVersion", falling back to the misspelt "SettingdVersion",
// else 0) in settings.settings_version_actual.
bool isDefaultSettingsDocument(SimulatorSettings& settings, const SettingsJson& settings_json);

// Appends one error (a version-1.0 file holding obsolete keys) or one warning (any other version
// below the current one) to the record; a current version reports nothing. Settings given as
// text on the command line have no file to delete: their warning says what to add or set.
void verifySettingsVersion(SimulatorSettings& settings, const SettingsJson& settings_json);

}  // namespace qalt
