#pragma once

#include "engine/framework/primitive_component.h"

namespace engine {

class UStaticMesh;

// A primitive that draws and collides with a static mesh asset; may be made at run time.
class UStaticMeshComponent : public UPrimitiveComponent {
  QALT_DECLARE_CLASS(UStaticMeshComponent, UPrimitiveComponent)

 public:
  // False when the mesh is already set; otherwise the observers hear of the new geometry.
  bool SetStaticMesh(UStaticMesh* mesh);
  UStaticMesh* GetStaticMesh() const { return mesh_; }

  int32_t GetNumMaterials() const override;
  UMaterialInterface* GetMaterial(int32_t index) const override;
  FBox CalcLocalBounds() const override;
  const UStaticMesh* GetCollisionMesh() const override { return mesh_; }

 private:
  UStaticMesh* mesh_ = nullptr;
};

}  // namespace engine
