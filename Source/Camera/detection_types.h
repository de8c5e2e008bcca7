#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "engine/core/box.h"
#include "engine/core/transform.h"
#include "engine/object/value.h"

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

// Both as reflection sees them, fields in declaration order. Converting values needs the
// complete classes of the object fields.
template <>
struct engine::TStructTraits<qalt::FDetectionInfo> {
  using S = qalt::FDetectionInfo;
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "DetectionInfo";
  static constexpr auto Fields() {
    return std::make_tuple(StructField("Actor", &S::Actor), StructField("Box2D", &S::Box2D),
                           StructField("Box3D", &S::Box3D),
                           StructField("RelativeTransform", &S::RelativeTransform));
  }
};

template <>
struct engine::TStructTraits<qalt::FObjectFilter> {
  using S = qalt::FObjectFilter;
  static constexpr bool kIsStruct = true;
  static constexpr const char* kName = "ObjectFilter";
  static constexpr auto Fields() {
    return std::make_tuple(StructField("static_mesh_", &S::static_mesh_),
                           StructField("skeletal_mesh_", &S::skeletal_mesh_),
                           StructField("wildcard_mesh_names_", &S::wildcard_mesh_names_),
                           StructField("actor_class_", &S::actor_class_),
                           StructField("component_class_", &S::component_class_),
                           StructField("actor_tag_", &S::actor_tag_),
                           StructField("component_tag_", &S::component_tag_),
                           StructField("actor_instance_", &S::actor_instance_));
  }
};
