/*
 * Judges whether a settings document is recent enough and queues a message for the user when it is
 * not. isDefaultSettingsDocument both classifies the document and stores the version it found in
 * the record, and verifySettingsVersion relies on that stored value. An old document leads to one
 * message at most: an error naming the outdated keys, a hint for settings given on the command
 * line, or a general warning. Nothing is shown here; the messages collect in the record for the
 * loader to display.
 */
#include "corelib/foundation/settings/settings_version.h"

#include <sstream>
#include <string>

namespace qalt {
namespace {

// Top-level keys of version-1 files that later versions moved, in reporting order.
constexpr const char* kObsoleteKeys[] = {"AdditionalCameras", "CaptureSettings", "NoiseSettings",
                                         "UsageScenario",     "SimpleFlight",    "PX4"};

// 1.2, not the float's 1.20000005.
std::string formatVersion(float version) {
  // A stream prints six significant digits by default, which rounds away the float's error.
  std::ostringstream text;
  text << version;
  return text.str();
}

size_t entryCount(const SettingsJson::Json& document) {
  if (document.is_null()) {
    return 0;
  }
  if (document.is_object() || document.is_array()) {
    return document.size();
  }
  return 1;
}

}  // namespace

std::string settingsDocsAddress() {
#ifdef QALT_README_PATH
  return std::string(QALT_README_PATH) + "#settings";
#else
  return "README.md#settings";
#endif
}

bool isDefaultSettingsDocument(SimulatorSettings& settings, const SettingsJson& settings_json) {
  size_t count = entryCount(settings_json.document());
  bool has_docs = !settings_json.getString("SeeDocsAt", "").empty() ||
                  !settings_json.getString("see_docs_at", "").empty();
  // Stored as a side effect for verifySettingsVersion. The inner lookup is the fallback for the
  // other spelling of the key and is evaluated first, even when the outer key exists; with neither
  // key the version is 0.
  settings.settings_version_actual =
      settings_json.getFloat("SettingsVersion", settings_json.getFloat("SettingdVersion", 0));
  // Default means nothing beyond the documentation pointer and a version: {}, {"SeeDocsAt": ...},
  // or that key plus a positive "SettingsVersion". A third key, even a harmless one, makes the
  // document count as the user's own.
  return count == 0 || (count == 1 && has_docs) ||
         (count == 2 && has_docs && settings.settings_version_actual > 0);
}

void verifySettingsVersion(SimulatorSettings& settings, const SettingsJson& settings_json) {
  // Has to run before the version is read on the next line, because this call is what sets it.
  bool is_default = isDefaultSettingsDocument(settings, settings_json);
  float version = settings.settings_version_actual;
  if (version >= settings.settings_version_minimum) {
    return;
  }
  // Comparing floats for equality works here because 1.0 is represented exactly. Each key found
  // adds its name and a comma, for example "CaptureSettings,PX4,". A version 1 document with none
  // of these keys falls through to the warnings below.
  if (!is_default && version == 1.0f) {
    std::string keys;
    for (const char* key : kObsoleteKeys) {
      if (settings_json.hasKey(key)) {
        keys += key;
        keys += ",";
      }
    }
    if (!keys.empty()) {
      settings.error_messages.push_back(
          std::string("You are using newer version of Vonrel with older version of settings.json. "
                      "You can either delete your settings.json and restart Vonrel or use the "
                      "upgrade instructions at ") +
          settingsDocsAddress() +
          ". \n\nFollowing keys in your settings.json needs updating: " + keys);
      return;
    }
  }
  // Advice to delete a file would make no sense for text typed after -settings=, so this branch
  // names the key to set or add instead. A version of 0 stands for a missing key.
  if (settings.settings_given_as_text) {
    std::string found =
        version > 0 ? "\"SettingsVersion\" " + formatVersion(version) : "no \"SettingsVersion\"";
    settings.warning_messages.push_back(
        "The settings given with -settings= have " + found + ": " + (version > 0 ? "set" : "add") +
        " \"SettingsVersion\": " + formatVersion(settings.settings_version_minimum) + " (see " +
        settingsDocsAddress() + ").");
    return;
  }
  settings.warning_messages.push_back(
      "You are using newer version of Vonrel with older version of settings.json. You should "
      "delete your settings.json file and restart Vonrel.");
}

}  // namespace qalt
