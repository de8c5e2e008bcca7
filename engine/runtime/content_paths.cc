#include "engine/runtime/content_paths.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace engine {

namespace fs = std::filesystem;

std::string ExecutableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path().string() : exe.parent_path().string();
}

std::string FindContentRoot(const std::string& configured) {
  std::vector<fs::path> candidates;
  if (!configured.empty()) {
    candidates.push_back(configured);
  } else {
    if (const char* env = std::getenv("QALT_CONTENT_DIR"); env != nullptr && *env != '\0') {
      candidates.push_back(env);
    }
    fs::path dir = ExecutableDir();
    for (int up = 0; up < 4; ++up) {
      candidates.push_back(dir / "Content");
      if (!dir.has_parent_path() || dir.parent_path() == dir)
        break;
      dir = dir.parent_path();
    }
  }
  std::string tried;
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c / "assets.json", ec))
      return fs::absolute(c).lexically_normal().string();
    tried += (tried.empty() ? "" : ", ") + c.string();
  }
  throw std::runtime_error("no content folder with an assets.json found (tried " + tried + ")");
}

}  // namespace engine
