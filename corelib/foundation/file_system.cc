/*
 * Finds and creates the folders the program writes to, and builds time-stamped names in them. The
 * user's home leads to the documents folder and that to the settings folder, each created on the
 * way if it is absent. Failures to find or create a folder are thrown, so a returned folder path
 * can be used at once.
 */
#include "corelib/foundation/file_system.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <stdexcept>

#include "corelib/foundation/platform_folders.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/foundation/wall_clock.h"

namespace common_utils {
namespace Utils {

namespace {

constexpr char kSeparator = '/';
constexpr char kTimestampFormat[] = "%Y-%m-%d-%H-%M-%S";

std::string timestampOfNow() {
  // Nanoseconds become the 100 ns units that `formatLocalTime` takes.
  return formatLocalTime(qalt::wallTimeNanos() / 100, kTimestampFormat);
}

}  // namespace

std::string userHomeFolder() {
  const std::string home = internal::homeFolderFromEnvironment();
  if (home.empty()) {
    throw std::runtime_error(
        "User home folder is unknown: HOME is empty or not set; expected the path of the user's "
        "home folder");
  }
  return home;
}

std::string documentsFolder() {
  const std::string home = userHomeFolder();
  std::string folder = internal::xdgDocumentsFolder(home);
  if (folder.empty()) {
    // Falls back to the usual name when no XDG documents folder is given.
    folder = combinePath(home, "Documents");
  }
  return ensureFolderExists(folder);
}

std::string executableFolder() {
  int error = 0;
  const std::string path = internal::executablePath(&error);
  if (path.empty()) {
    throw std::invalid_argument(formatString("Error getting executable folder, hr = %d", error));
  }
  const size_t last = path.find_last_of(kSeparator);
  return ensureFolderExists(last == std::string::npos ? path : path.substr(0, last));
}

std::string combinePath(const std::string& first, const std::string& second) {
  // Also keeps `second.front()` below from being called on an empty string.
  if (second.empty()) {
    return first;
  }
  if ((!first.empty() && first.back() == kSeparator) || second.front() == kSeparator) {
    return first + second;
  }
  return first + kSeparator + second;
}

std::string ensureFolderExists(const std::string& path) {
  // Creates one level only, so the parent has to exist. Trying first and looking afterwards leaves
  // no gap in which another process could create the folder between check and call.
  if (mkdir(path.c_str(), 0777) != 0) {
    // Saved at once, because the `stat` below may overwrite `errno`.
    const int error = errno;
    struct stat info {};
    // An existing folder is what the caller wants; an existing file is not.
    if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return path;
    }
    throw std::invalid_argument(formatString("Error creating directory, hr=%d", error));
  }
  return path;
}

std::string getUserSettingsFolder() {
  return ensureFolderExists(combinePath(documentsFolder(), "Vonrel"));
}

std::string formatLocalTime(uint64_t time_100ns, const std::string& format) {
  // Ten million units of 100 ns make a second; the fraction is dropped.
  const time_t seconds = static_cast<time_t>(time_100ns / 10000000);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) {
    return std::string();
  }
  char buffer[1024];
  // `strftime` returns 0 when the text does not fit, and the buffer is then undefined; building
  // from the length gives an empty string instead.
  const size_t length = strftime(buffer, sizeof(buffer), format.c_str(), &local);
  return std::string(buffer, length);
}

std::string ensureTimestampedFolder(bool add_timestamp, const std::string& parent_folder) {
  const std::string parent = parent_folder.empty() ? getUserSettingsFolder() : parent_folder;
  if (!add_timestamp) {
    return ensureFolderExists(parent);
  }
  // Whoever asks for a timestamped folder writes into it as its own: a folder of the same
  // second is never handed out twice.
  const std::string stem = combinePath(parent, timestampOfNow());
  // The names run stem, stem_2, stem_3. `mkdir` either creates the folder or fails, so of two
  // callers racing for one name only one gets it.
  for (int n = 1;; ++n) {
    const std::string candidate = n == 1 ? stem : stem + "_" + std::to_string(n);
    if (mkdir(candidate.c_str(), 0777) == 0) {
      return candidate;
    }
    // Only a taken name is worth another try; a missing parent or a denied permission would fail
    // for each number.
    if (errno != EEXIST) {
      throw std::invalid_argument(formatString("Error creating directory, hr=%d", errno));
    }
  }
}

std::string makeTimestampedFilePath(const std::string& folder, const std::string& prefix,
                                    const std::string& suffix, const std::string& extension,
                                    bool add_timestamp) {
  // The folder is created but the file is not, so two calls within one second can return the same
  // path. Without a timestamp, "logs", "rec", "_a" and ".csv" give "logs/rec_a.csv".
  std::string path = ensureFolderExists(folder);
  path += kSeparator;
  path += prefix;
  path += suffix;
  if (add_timestamp) {
    path += timestampOfNow();
  }
  path += extension;
  return path;
}

}  // namespace Utils
}  // namespace common_utils
