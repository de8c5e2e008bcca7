/*
 * Reduces the written forms of an asset reference to a package and an object name. Quotes come off
 * first, the split at the dot follows, and the class suffix goes last because its test reads both
 * parts.
 */
#include "engine/assets/object_path.h"

namespace engine {

std::string FObjectPath::PackagePath() const {
  const size_t slash = package.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : package.substr(0, slash);
}

FObjectPath ParseObjectPath(const std::string& text) {
  std::string path = text;
  // Strip a leading type with quotes: Type'...'.
  const size_t quote = path.find('\'');
  if (quote != std::string::npos) {
    const size_t end = path.rfind('\'');
    path = end > quote ? path.substr(quote + 1, end - quote - 1) : path.substr(quote + 1);
  }
  FObjectPath out;
  if (path.empty() || path[0] != '/')
    return out;
  // Searching from the last slash keeps a dot in a folder name out of the split: "/A.b/Mesh" stays
  // one package with the object name "Mesh".
  const size_t dot = path.find('.', path.find_last_of('/'));
  if (dot == std::string::npos) {
    out.package = path;
    const size_t slash = path.find_last_of('/');
    out.object_name = path.substr(slash + 1);
  } else {
    out.package = path.substr(0, dot);
    out.object_name = path.substr(dot + 1);
  }
  // The size test keeps a name that is just "_C" from becoming empty.
  if (!out.IsScriptPath() && out.object_name.size() > 2 &&
      out.object_name.compare(out.object_name.size() - 2, 2, "_C") == 0) {
    out.generated_class = true;
    out.object_name.resize(out.object_name.size() - 2);
  }
  return out;
}

}  // namespace engine
