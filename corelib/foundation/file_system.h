#pragma once

#include <cstdint>
#include <string>

// Folder and path helpers. Paths are UTF-8 and joined with '/'.
namespace common_utils {
namespace Utils {

// The user's home folder (HOME). Throws std::runtime_error when it is unset or empty, so that
// nothing is ever placed at the filesystem root by mistake.
std::string userHomeFolder();

// The user's Documents folder (the XDG documents folder, else home/"Documents"), created when
// missing. Throws as `userHomeFolder` and `ensureFolderExists`.
std::string documentsFolder();

// The folder of the running executable. Throws std::invalid_argument
// "Error getting executable folder, hr = <errno>" when the executable's path cannot be read.
std::string executableFolder();

// Joins two parts with one '/': an empty second part gives the first; a '/' already at the seam
// (end of first or start of second) is not doubled by the join.
std::string combinePath(const std::string& first, const std::string& second);

// Creates the folder (one level; the parent must exist) and returns path. An existing folder is
// success; anything else, including a file in the way, throws std::invalid_argument
// "Error creating directory, hr=<errno>".
std::string ensureFolderExists(const std::string& path);

// The "Vonrel" folder in the Documents folder, created when missing.
std::string getUserSettingsFolder();

// A time in 100-ns units since 1970-01-01 UTC as local calendar time (whole seconds) through
// strftime; empty when strftime produces nothing.
std::string formatLocalTime(uint64_t time_100ns, const std::string& format);

// With the timestamp, a new folder parent/"%Y-%m-%d-%H-%M-%S" of now, made by this call: when one
// of that second is there already, "_2", "_3", ... is added, so two calls never share a folder.
// Without it, the parent itself, created when missing. An empty parent means
// `getUserSettingsFolder`. Throws as `ensureFolderExists`.
std::string ensureTimestampedFolder(bool add_timestamp, const std::string& parent_folder);

// folder/prefix suffix [timestamp] extension, after making sure the folder exists.
std::string makeTimestampedFilePath(const std::string& folder, const std::string& prefix,
                                    const std::string& suffix, const std::string& extension,
                                    bool add_timestamp);

}  // namespace Utils
}  // namespace common_utils
