/*
 * Answers material and bounds queries from the mesh asset, the primitive's own materials coming
 * first; without a mesh, bounds are a default box.
 */
#include "engine/framework/static_mesh_component.h"

#include <algorithm>

#include "engine/assets/static_mesh.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UStaticMeshComponent, "StaticMeshComponent", "Engine", [](UClass&) {})

bool UStaticMeshComponent::SetStaticMesh(UStaticMesh* mesh) {
  if (mesh == mesh_)
    return false;
  mesh_ = mesh;
  // Comes after the assignment, so a reader during this call gets the new mesh.
  NotifyPrimitiveChanged();
  return true;
}

int32_t UStaticMeshComponent::GetNumMaterials() const {
  const int32_t slots = mesh_ != nullptr ? mesh_->GetNumMaterialSlots() : 0;
  // With 2 mesh slots and 3 from the base, this gives 3.
  return std::max(slots, UPrimitiveComponent::GetNumMaterials());
}

UMaterialInterface* UStaticMeshComponent::GetMaterial(int32_t index) const {
  if (UMaterialInterface* m = UPrimitiveComponent::GetMaterial(index))
    return m;
  return mesh_ != nullptr ? mesh_->GetMaterial(index) : nullptr;
}

FBox UStaticMeshComponent::CalcLocalBounds() const {
  return mesh_ != nullptr ? mesh_->GetBoundingBox() : FBox();
}

}  // namespace engine
