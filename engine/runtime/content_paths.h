#pragma once

#include <string>

namespace engine {

// The content root (the folder holding assets.json and Maps/): `configured` when given, else
// the environment variable QALT_CONTENT_DIR, else a "Content" folder beside the executable or up
// to three folders above it. Throws std::runtime_error listing the places tried when none holds
// an assets.json.
std::string FindContentRoot(const std::string& configured = "");

// The folder of the running executable.
std::string ExecutableDir();

}  // namespace engine
