#pragma once

#include <string>

namespace engine {

// The environment variable that names the content root, ahead of every other place.
inline constexpr char kContentDirVariable[] = "QALT_CONTENT_DIR";

// The places looked in for the content root (the folder holding assets.json and Maps/).
struct FContentSearch {
  std::string variable;        // the value of QALT_CONTENT_DIR; empty when unset
  std::string build_content;   // the checkout's Content folder, fixed when the build was configured
  std::string executable_dir;  // the running executable's folder
};

// The places of this process: its environment, its build and its executable.
FContentSearch ProcessContentSearch();

// The content root: `configured` when given, else the variable's folder when it is set (which
// must then hold an assets.json), else the build's Content folder, else a "Content" folder
// beside the executable or up to three folders above it. Throws std::runtime_error naming the
// places tried and the variable when none holds an assets.json.
std::string FindContentRoot(const std::string& configured = "");
std::string FindContentRoot(const FContentSearch& search);

// The search above for a person, one place a line, with this process's folders.
std::string DescribeContentSearch();

// The folder of the running executable.
std::string ExecutableDir();

}  // namespace engine
