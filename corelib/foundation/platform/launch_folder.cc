/*
 * Holds one process-wide launch folder behind a mutex. The first read fixes it from the working
 * folder unless it was set before, so later changes of the working folder do not move it.
 */
#include "corelib/foundation/platform/launch_folder.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace qalt {
namespace platform {
namespace {

struct LaunchFolderState {
  std::mutex mutex;
  std::optional<std::string> folder;
};

LaunchFolderState& state() {
  static LaunchFolderState instance;
  return instance;
}

std::string absoluteFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::path path = folder.empty() ? std::filesystem::current_path(error)
                                              : std::filesystem::absolute(folder, error);
  if (error) {
    throw std::runtime_error("Cannot determine the launch folder '" + folder +
                             "': " + error.message());
  }
  // Normalised as text alone: /a/b/../c becomes /a/c without following symbolic links.
  return path.lexically_normal().string();
}

}  // namespace

std::string launchFolder() {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (!state().folder) {
    // If this throws, the folder stays unset and the next call tries again.
    state().folder = absoluteFolder("");
  }
  return *state().folder;
}

void setLaunchFolder(const std::string& folder) {
  // Resolved before locking, so a failure keeps the old folder.
  std::string absolute = absoluteFolder(folder);
  std::lock_guard<std::mutex> lock(state().mutex);
  state().folder = std::move(absolute);
}

}  // namespace platform
}  // namespace qalt
