#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/runtime/engine.h"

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

// An engine set up for tests: the content under `content_root`, render commands run inline,
// nothing echoed to the standard output stream, and game time advancing by
// `fixed_delta_seconds` a frame (0: by the wall clock).
inline FEngineConfig TestEngineConfig(const std::string& content_root,
                                      const std::string& map = "Empty",
                                      double fixed_delta_seconds = 0.1) {
  FEngineConfig config;
  config.content_root = content_root;
  config.default_map = map;
  config.fixed_delta_seconds = fixed_delta_seconds;
  config.threaded_rendering = false;
  config.echo_screen_messages = false;
  return config;
}

}  // namespace engine::testing
