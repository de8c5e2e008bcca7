#pragma once

#include <string>

namespace engine {

// An asset reference in any of the forms the callers write, reduced to one key:
//   "Blueprint'/Vonrel/Blueprints/BP_PIPCamera'"   -> /Vonrel/Blueprints/BP_PIPCamera.BP_PIPCamera
//   "/Vonrel/HUDAssets/DomainRandomizationMaterial" -> ….DomainRandomizationMaterial
//   "Class'/Vonrel/Blueprints/BP_FlyingPawn.BP_FlyingPawn_C'" -> the blueprint, generated class
struct FObjectPath {
  std::string package;      // "/Vonrel/Blueprints/BP_PIPCamera"
  std::string object_name;  // "BP_PIPCamera"
  bool generated_class = false;
  // "/Vonrel/Blueprints/BP_PIPCamera.BP_PIPCamera"
  std::string ObjectPath() const { return package + "." + object_name; }
  // "/Vonrel/Blueprints"
  std::string PackagePath() const;
  bool IsScriptPath() const { return package.rfind("/Script/", 0) == 0; }
};

// Empty package when the text is not a path (does not start with "/" inside any quotes).
FObjectPath ParseObjectPath(const std::string& text);

}  // namespace engine
