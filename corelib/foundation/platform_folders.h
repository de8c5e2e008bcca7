#pragma once

#include <string>

// The operating system's answers behind the user-folder helpers: where home, Documents and the
// running executable are. Linux: HOME, the XDG documents folder and /proc/self/exe.
namespace common_utils {
namespace internal {

// HOME, or empty when it is unset or empty.
std::string homeFolderFromEnvironment();

// The XDG documents folder: XDG_DOCUMENTS_DIR from the environment, else its entry in
// user-dirs.dirs under XDG_CONFIG_HOME (default HOME/.config), with "$HOME" expanded.
// Empty when neither names an absolute path.
std::string xdgDocumentsFolder(const std::string& home);

// Full path of the running executable, or empty with the system error code in *error when it
// cannot be read.
std::string executablePath(int* error);

}  // namespace internal
}  // namespace common_utils
