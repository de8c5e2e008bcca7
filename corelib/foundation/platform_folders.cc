/*
 * Finds the home folder, the documents folder and the running executable from environment
 * variables, the user-dirs.dirs file and /proc. A lookup that fails gives an empty string. The
 * caller passes home into the documents lookup, which uses it both to expand values and to find
 * the default config folder.
 */
#include "corelib/foundation/platform_folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace common_utils {
namespace internal {

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Expands a leading "$HOME" and strips the quotes of a user-dirs.dirs value.
std::string expandUserDirsValue(std::string value, const std::string& home) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  const std::string kHomeVariable = "$HOME";
  if (value.compare(0, kHomeVariable.size(), kHomeVariable) == 0) {
    // Without a home, "$HOME/Documents" would become "/Documents", which the caller would accept
    // as absolute, so the value is dropped.
    if (home.empty()) {
      return std::string();
    }
    value = home + value.substr(kHomeVariable.size());
  }
  return value;
}

bool isAbsolute(const std::string& path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace

std::string homeFolderFromEnvironment() {
  return environmentValue("HOME");
}

std::string xdgDocumentsFolder(const std::string& home) {
  std::string folder = expandUserDirsValue(environmentValue("XDG_DOCUMENTS_DIR"), home);
  if (isAbsolute(folder)) {
    return folder;
  }
  std::string config_home = environmentValue("XDG_CONFIG_HOME");
  if (!isAbsolute(config_home)) {
    if (home.empty()) {
      return std::string();
    }
    config_home = home + "/.config";
  }
  std::ifstream file(config_home + "/user-dirs.dirs");
  const std::string kKey = "XDG_DOCUMENTS_DIR=";
  std::string line;
  // A later matching line overrides an earlier one. A file that cannot be opened yields no lines,
  // and a relative folder left from the environment is then rejected below.
  while (std::getline(file, line)) {
    if (line.compare(0, kKey.size(), kKey) == 0) {
      folder = expandUserDirsValue(line.substr(kKey.size()), home);
    }
  }
  return isAbsolute(folder) ? folder : std::string();
}

std::string executablePath(int* error) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      *error = errno;
      return std::string();
    }
    // readlink reports a cut-off path only by filling the buffer, so a length equal to the size
    // means trying again with 8192 bytes, then 16384.
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace internal
}  // namespace common_utils
