#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace engine::testing {

// A content folder in a fresh temporary directory, removed at the end of the test.
class TempContent {
 public:
  TempContent() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("qalt_content_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "Maps");
  }
  ~TempContent() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Write(const std::string& relative, const std::string& text) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  std::string Root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

// A small asset index most tests can share.
inline const char* kBasicAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100],
                        "materials": ["/Game/Materials/Red"]},
  "/Game/Meshes/Plane": {"class": "StaticMesh", "primitive": "plane"},
  "/Game/Materials/Red": {"class": "Material", "base_color": [1, 0, 0, 1]},
  "/Game/Blueprints/BP_Box": {"class": "Blueprint", "parent": "StaticMeshActor",
    "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube", "stencil": 7},
                   {"name": "Spinner", "class": "RotatingMovementComponent"}]},
  "/Game/Blueprints/BP_Missing": {"class": "Blueprint", "parent": "NoSuchNativeClass"},
  "/Game/Data/Slippery": {"class": "PhysicalMaterial", "properties": {"Friction": 0.1}}
})";

inline const char* kEmptyLevel = R"({"actors": []})";

}  // namespace engine::testing
