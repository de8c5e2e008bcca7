#pragma once

#include <string>

// The folder the process was launched from: the working folder when first asked, unless the
// application (or a test) sets it. Settings files are also looked for there.
namespace qalt {
namespace platform {

// The absolute launch folder. Throws std::runtime_error when the working folder cannot be read.
std::string launchFolder();

// Replaces the launch folder; a relative folder is made absolute against the working folder.
void setLaunchFolder(const std::string& folder);

}  // namespace platform
}  // namespace qalt
