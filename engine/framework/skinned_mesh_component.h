#pragma once

#include "engine/framework/primitive_component.h"

namespace engine {

class USkeletalMesh;

// A primitive showing a skinned mesh asset. It keeps the asset and the primitive's custom depth
// and stencil; it adds no collision geometry.
class USkinnedMeshComponent : public UPrimitiveComponent {
  QALT_DECLARE_CLASS(USkinnedMeshComponent, UPrimitiveComponent)

 public:
  void SetSkeletalMesh(USkeletalMesh* mesh) { SkeletalMesh = mesh; }
  USkeletalMesh* SkeletalMesh = nullptr;
};

class USkeletalMeshComponent : public USkinnedMeshComponent {
  QALT_DECLARE_CLASS(USkeletalMeshComponent, USkinnedMeshComponent)
};

}  // namespace engine
