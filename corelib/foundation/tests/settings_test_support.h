#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/platform/user_messages.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/simulator_settings.h"

// Helpers shared by the settings tests: temporary folders, environment and message capture, and
// loading a settings record from an inline document.
namespace qalt {
namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qalt_settings_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    if (made == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = made;
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with no value, unsets) an environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) {
      old_ = old;
    }
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Captures on-screen lines and dialogs while installed; yes/no dialogs get the configured answer.
class RecordingUserMessages : public platform::UserMessages {
 public:
  struct Line {
    std::string prefix;
    std::string suffix;
    platform::UserMessageLevel level;
  };
  struct Dialog {
    platform::DialogType type;
    std::string message;
    std::string title;
  };

  RecordingUserMessages() { platform::setUserMessages(this); }
  ~RecordingUserMessages() override { platform::setUserMessages(nullptr); }

  void logMessageText(const std::string& prefix, const std::string& suffix,
                      platform::UserMessageLevel level, float /*persist_seconds*/) override {
    lines.push_back({prefix, suffix, level});
  }
  platform::DialogAnswer showMessageDialog(platform::DialogType type, const std::string& message,
                                           const std::string& title) override {
    dialogs.push_back({type, message, title});
    return type == platform::DialogType::kYesNo ? yes_no_answer : platform::DialogAnswer::kOk;
  }

  platform::DialogAnswer yes_no_answer = platform::DialogAnswer::kNo;
  std::vector<Line> lines;
  std::vector<Dialog> dialogs;
};

inline SettingsJson parseSettings(const std::string& text) {
  SettingsJson settings_json;
  settings_json.loadJsonString(text);
  return settings_json;
}

// A fresh record loaded from an inline document; the chooser answers "Multirotor".
inline std::unique_ptr<SimulatorSettings> loadSettingsFrom(const std::string& text) {
  auto settings = std::make_unique<SimulatorSettings>();
  settings->loadSettings(parseSettings(text), [] {
    return std::string("Multirotor");
  });
  return settings;
}

}  // namespace testing_support
}  // namespace qalt
