/*
 * Tests paths and reads files, reporting filesystem errors through error codes and stream state,
 * so they come back as false instead of as exceptions.
 */
#include "corelib/foundation/platform/file_access.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qalt {
namespace platform {

bool fileExists(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && !error;
}

bool folderExists(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

bool loadFileToString(const std::string& path, std::string& text) {
  // Binary mode keeps line endings as they are stored.
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) {
    return false;
  }
  std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    return false;
  }
  // Assigned only after the read, so the early returns leave the caller's text untouched.
  text = std::move(contents);
  return true;
}

}  // namespace platform
}  // namespace qalt
