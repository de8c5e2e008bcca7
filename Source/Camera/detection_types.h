#pragma once

#include <string>
#include <vector>

#include "engine/core/box.h"
#include "engine/core/transform.h"

namespace engine {
class AActor;
class UClass;
class USkeletalMesh;
class UStaticMesh;
}  // namespace engine

namespace qalt {

// One object a camera's detection component sees: the actor, its box in the image (pixels),
// its bounding box in the component's frame (engine units) and its transform relative to the
// camera. A default one has no actor, two invalid boxes and the identity transform.
struct FDetectionInfo {
  engine::AActor* Actor = nullptr;
  engine::FBox2D Box2D;
  engine::FBox Box3D;
  engine::FTransform RelativeTransform;
};

// Which objects a detection component reports. Empty by default.
struct FObjectFilter {
  engine::UStaticMesh* static_mesh_ = nullptr;
  engine::USkeletalMesh* skeletal_mesh_ = nullptr;
  std::vector<std::string> wildcard_mesh_names_;
  const engine::UClass* actor_class_ = nullptr;
  const engine::UClass* component_class_ = nullptr;
  std::string actor_tag_;
  std::string component_tag_;
  engine::AActor* actor_instance_ = nullptr;
};

}  // namespace qalt
