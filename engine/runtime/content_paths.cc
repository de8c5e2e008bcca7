/*
 * Finds the folder that holds assets.json and returns it as an absolute path. An explicitly
 * configured folder is tested alone; otherwise the process's environment, build setting and
 * executable folder are gathered into a search, which is then resolved in order of precedence.
 * Gathering is separate from resolving, so the resolver can be given places other than this
 * process's own. Failure is an exception whose text lists what was tried.
 */
#include "engine/runtime/content_paths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace engine {

namespace fs = std::filesystem;

namespace {

// Counts the steps up, not the folders tried: from /a/b/c/d/bin the search tests Content in bin,
// d, c and b.
constexpr int kFoldersAboveExecutable = 3;

bool HoldsAssets(const fs::path& folder) {
  // With the error code, a missing or unreadable folder counts as holding nothing instead of
  // throwing, so the search can go on to the next candidate.
  std::error_code ec;
  return fs::is_regular_file(folder / "assets.json", ec);
}

std::string Normal(const fs::path& folder) {
  // Made absolute so that a later change of working directory can't redirect it; symbolic links
  // are not resolved.
  return fs::absolute(folder).lexically_normal().string();
}

}  // namespace

std::string ExecutableDir() {
  std::error_code ec;
  // Where the link can't be read, the current directory stands in for the executable's.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path().string() : exe.parent_path().string();
}

FContentSearch ProcessContentSearch() {
  FContentSearch search;
  // A variable set to nothing ends up the same as an unset one, because the search tests only for
  // empty text.
  if (const char* value = std::getenv(kContentDirVariable); value != nullptr) {
    search.variable = value;
  }
#ifdef QALT_BUILD_CONTENT_DIR
  search.build_content = QALT_BUILD_CONTENT_DIR;
#endif
  search.executable_dir = ExecutableDir();
  return search;
}

std::string FindContentRoot(const std::string& configured) {
  if (configured.empty()) {
    return FindContentRoot(ProcessContentSearch());
  }
  if (!HoldsAssets(configured)) {
    throw std::runtime_error("no content folder with an assets.json found (tried " + configured +
                             ")");
  }
  return Normal(configured);
}

std::string FindContentRoot(const FContentSearch& search) {
  // A folder named on purpose is used or refused, never passed over for another content.
  if (!search.variable.empty()) {
    if (!HoldsAssets(search.variable)) {
      throw std::runtime_error(std::string(kContentDirVariable) + " is \"" + search.variable +
                               "\", which holds no assets.json; set it to a content folder (one "
                               "with assets.json and Maps/, as the checkout's Content/ is) or "
                               "unset it");
    }
    return Normal(search.variable);
  }
  std::vector<fs::path> candidates;
  if (!search.build_content.empty()) {
    candidates.push_back(search.build_content);
  }
  fs::path dir = search.executable_dir;
  for (int up = 0; up <= kFoldersAboveExecutable; ++up) {
    candidates.push_back(dir / "Content");
    // The filesystem root is its own parent, so a shallow path stops here instead of listing the
    // root again.
    if (!dir.has_parent_path() || dir.parent_path() == dir)
      break;
    dir = dir.parent_path();
  }
  std::string tried;
  for (const fs::path& c : candidates) {
    if (HoldsAssets(c))
      return Normal(c);
    tried += (tried.empty() ? "" : ", ") + c.string();
  }
  throw std::runtime_error("no content folder with an assets.json found (tried " + tried +
                           "); set " + kContentDirVariable +
                           " to the folder that holds it, the checkout's Content/");
}

std::string DescribeContentSearch() {
  const FContentSearch search = ProcessContentSearch();
  std::string text = "  $" + std::string(kContentDirVariable) + ", when set (" +
                     (search.variable.empty() ? "unset now" : "now \"" + search.variable + "\"") +
                     ")\n";
  if (!search.build_content.empty()) {
    text += "  " + search.build_content + ", the checkout this build was configured in\n";
  }
  text += "  a Content folder beside the executable or up to " +
          std::to_string(kFoldersAboveExecutable) + " folders above it (" + search.executable_dir +
          ")\n";
  return text;
}

}  // namespace engine
