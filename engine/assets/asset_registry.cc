/*
 * Indexes a content folder and answers queries about it without loading any asset. Scan reads
 * assets.json into a list of asset records plus a map of raw descriptions, then adds the level
 * files found under Maps; the queries only read what it stored, so it has to run first. The loader
 * builds objects from the descriptions, while level names and files are looked up separately.
 */
#include "engine/assets/asset_registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/assets/asset_loader.h"
#include "engine/assets/object_path.h"
#include "engine/core/strings.h"
#include "engine/object/class.h"

namespace engine {

namespace fs = std::filesystem;

// Loads on demand through the running engine's loader, so the first call may build the asset, and
// it returns nullptr when that fails or no engine is running.
UObject* FAssetData::GetAsset() const {
  return LoadObject(ObjectPath);
}

// Replaces the previous contents, which invalidates pointers obtained from FindDescription.
// Clearing comes first, so after a throw the old index is gone and only entries read before the
// error remain.
void FAssetRegistry::Scan(const std::string& content_root) {
  root_ = content_root;
  assets_.clear();
  descriptions_.clear();
  level_files_.clear();

  const fs::path index = fs::path(content_root) / "assets.json";
  std::ifstream in(index);
  if (!in)
    throw std::runtime_error("cannot open asset index " + index.string());
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("asset index " + index.string() + " is not valid JSON: " + e.what());
  }
  if (!doc.is_object()) {
    throw std::runtime_error("asset index " + index.string() + " must be an object of asset paths");
  }
  for (const auto& [key, desc] : doc.items()) {
    const FObjectPath path = ParseObjectPath(key);
    // The order of these tests matters: "class" may be looked up only once the entry is known to
    // be an object that contains it.
    if (path.package.empty() || !desc.is_object() || !desc.contains("class") ||
        !desc["class"].is_string()) {
      throw std::runtime_error("asset index " + index.string() + ": entry '" + key +
                               "' needs an object path and an object with a \"class\"");
    }
    FAssetData data;
    data.ObjectPath = path.ObjectPath();
    data.PackageName = path.package;
    data.PackagePath = path.PackagePath();
    data.AssetName = path.object_name;
    data.AssetClass = desc["class"].get<std::string>();
    // Only the object form is indexed; a list under "tags", as actor descriptions use, is passed
    // over here.
    if (desc.contains("tags") && desc["tags"].is_object()) {
      for (const auto& [tag, value] : desc["tags"].items()) {
        // Strings are stored without quotes and other values as their JSON text, so 3 becomes "3"
        // and true becomes "true".
        data.TagsAndValues[tag] = value.is_string() ? value.get<std::string>() : value.dump();
      }
    }
    // Must precede the push below, which moves data and its ObjectPath away.
    descriptions_[data.ObjectPath] = desc;
    assets_.push_back(std::move(data));
  }

  const fs::path maps = fs::path(content_root) / "Maps";
  std::vector<fs::path> levels;
  std::error_code ec;
  // With the error code overload a missing Maps folder gives an empty range instead of throwing,
  // so levels are optional although the index is not. Subfolders are not searched.
  for (const auto& entry : fs::directory_iterator(maps, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      levels.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the records in the same order on
  // each scan.
  std::sort(levels.begin(), levels.end());
  for (const fs::path& file : levels) {
    const std::string name = file.stem().string();
    level_files_[name] = file.string();
    FAssetData data;
    // Maps/Arena.json is listed as "/Game/Maps/Arena.Arena". No description is stored for it; its
    // file is reached through level_files_.
    data.PackageName = "/Game/Maps/" + name;
    data.ObjectPath = data.PackageName + "." + name;
    data.PackagePath = "/Game/Maps";
    data.AssetName = name;
    data.AssetClass = "World";
    assets_.push_back(std::move(data));
  }
}

namespace {

// The exact comparison comes first, so a name with no reflected class can still match itself.
// Inheritance is tried only when both names resolve to classes.
bool ClassMatches(const std::string& asset_class, const std::string& wanted, bool recursive) {
  if (asset_class == wanted)
    return true;
  if (!recursive)
    return false;
  const UClass* a = FindClass(asset_class);
  const UClass* w = FindClass(wanted);
  return a != nullptr && w != nullptr && a->IsChildOf(w);
}

bool PathMatches(const std::string& package_path, const std::string& wanted, bool recursive) {
  if (package_path == wanted)
    return true;
  // The added slash keeps the match on whole folders: "/Game/Maps" covers "/Game/Maps/Old" but not
  // "/Game/MapsOld".
  return recursive && package_path.rfind(wanted + "/", 0) == 0;
}

}  // namespace

// An empty list places no restriction, so a filter with both lists empty returns all records. An
// asset needs to match one entry of each list that is not empty.
std::vector<FAssetData> FAssetRegistry::GetAssets(const FARFilter& filter) const {
  std::vector<FAssetData> out;
  for (const FAssetData& a : assets_) {
    if (!filter.ClassNames.empty() &&
        std::none_of(filter.ClassNames.begin(), filter.ClassNames.end(), [&](const auto& c) {
          return ClassMatches(a.AssetClass, c, filter.bRecursiveClasses);
        })) {
      continue;
    }
    if (!filter.PackagePaths.empty() &&
        std::none_of(filter.PackagePaths.begin(), filter.PackagePaths.end(), [&](const auto& p) {
          return PathMatches(a.PackagePath, p, filter.bRecursivePaths);
        })) {
      continue;
    }
    out.push_back(a);
  }
  return out;
}

std::vector<FAssetData> FAssetRegistry::GetAssetsByClass(const std::string& class_name,
                                                         bool recursive_classes) const {
  FARFilter filter;
  filter.ClassNames = {class_name};
  filter.bRecursiveClasses = recursive_classes;
  return GetAssets(filter);
}

// When nothing matches, the result is a default record, to be recognised by its empty ObjectPath.
FAssetData FAssetRegistry::GetAssetByObjectPath(const std::string& path) const {
  const std::string key = ParseObjectPath(path).ObjectPath();
  for (const FAssetData& a : assets_) {
    if (a.ObjectPath == key)
      return a;
  }
  return {};
}

// The key must match exactly, in the form ObjectPath() produces; callers parse first. The pointer
// stays owned by the registry and is good until the next Scan.
const nlohmann::ordered_json* FAssetRegistry::FindDescription(
    const std::string& object_path) const {
  auto it = descriptions_.find(object_path);
  return it == descriptions_.end() ? nullptr : &it->second;
}

// Takes a bare level name or a path under /Game/Maps/ and returns the name as the file spells it:
// with Arena.json present, "/Game/Maps/arena" gives "Arena". Case is ignored for the name but not
// for the folder prefix, and an empty result means no such level.
std::string FAssetRegistry::FindLevelName(const std::string& name_or_package) const {
  std::string name = name_or_package;
  const FObjectPath path = ParseObjectPath(name_or_package);
  if (!path.package.empty()) {
    if (path.package.rfind("/Game/Maps/", 0) != 0)
      return {};
    name = path.package.substr(std::string("/Game/Maps/").size());
  }
  if (name.empty())
    return {};
  for (const auto& [level, file] : level_files_) {
    if (EqualsIgnoreCase(level, name))
      return level;
  }
  return {};
}

std::string FAssetRegistry::FindLevelFile(const std::string& name_or_package) const {
  const std::string name = FindLevelName(name_or_package);
  // at() cannot throw here, because a name that is not empty was taken from the keys of this same
  // map.
  return name.empty() ? std::string() : level_files_.at(name);
}

}  // namespace engine
