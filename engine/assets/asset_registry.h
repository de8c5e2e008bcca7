#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

class UObject;

// What the registry knows of one asset without loading it.
struct FAssetData {
  std::string ObjectPath;   // "/Game/Meshes/Cube.Cube"
  std::string PackageName;  // "/Game/Meshes/Cube"
  std::string PackagePath;  // "/Game/Meshes"
  std::string AssetName;    // "Cube"
  std::string AssetClass;   // "StaticMesh"
  std::map<std::string, std::string> TagsAndValues;

  bool IsValid() const { return !ObjectPath.empty(); }
  // Loads the asset through the running engine; nullptr when it cannot be loaded.
  UObject* GetAsset() const;
};

struct FARFilter {
  std::vector<std::string> ClassNames;
  std::vector<std::string> PackagePaths;
  bool bRecursivePaths = false;
  // With recursive classes a filter class also takes the asset classes derived from it.
  bool bRecursiveClasses = false;
};

// The index of the content: every entry of Content/assets.json (in file order) and every level
// file Content/Maps/<Name>.json (as a World asset "/Game/Maps/<Name>", by name). Read once;
// afterwards safe to query from any thread.
class FAssetRegistry {
 public:
  // Throws std::runtime_error naming the file when assets.json cannot be read or parsed, or an
  // entry is not an object with a "class".
  void Scan(const std::string& content_root);
  const std::string& ContentRoot() const { return root_; }

  std::vector<FAssetData> GetAssets(const FARFilter& filter) const;
  std::vector<FAssetData> GetAssetsByClass(const std::string& class_name,
                                           bool recursive_classes = false) const;
  // Invalid data when unknown; accepts every path form ParseObjectPath accepts.
  FAssetData GetAssetByObjectPath(const std::string& path) const;
  // The description in assets.json, or nullptr.
  const nlohmann::ordered_json* FindDescription(const std::string& object_path) const;
  // The level file for a short name ("Qalt", any case) or package ("/Game/Maps/Qalt"); empty
  // when there is none on disk.
  std::string FindLevelFile(const std::string& name_or_package) const;
  // The canonical short name of a level ("Qalt"), empty when unknown.
  std::string FindLevelName(const std::string& name_or_package) const;

 private:
  std::string root_;
  std::vector<FAssetData> assets_;
  std::map<std::string, nlohmann::ordered_json> descriptions_;
  std::map<std::string, std::string> level_files_;  // short name -> file
};

}  // namespace engine
