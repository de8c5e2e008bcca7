/*
 * Copies what shading needs out of a component's live materials into one shared constant object, a
 * colour, an optional mip chain and a tiling per slot, kept beside the mesh attributes the caller
 * hands in.
 */
#include "engine/render/scene_surface.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/material.h"
#include "engine/assets/texture.h"
#include "engine/framework/primitive_component.h"

namespace engine {

FSurfaceMaterial FSurfaceMaterial::Of(const UMaterialInterface* material) {
  FSurfaceMaterial surface;
  if (material == nullptr)
    return surface;
  const FLinearColor base = material->GetBaseColor();
  surface.base_color = Eigen::Array3f(base.R, base.G, base.B);
  if (const UTexture2D* texture = material->FirstTexture())
    surface.texture = texture->GetMips();
  FLinearColor tiling;
  // A missing or non-finite tiling leaves the default of 1 by 1.
  if (material->GetVectorParameterValue("Tiling", tiling) && std::isfinite(tiling.R) &&
      std::isfinite(tiling.G)) {
    surface.tiling = Eigen::Array2f(tiling.R, tiling.G);
  }
  return surface;
}

std::shared_ptr<const FComponentSurface> MakeComponentSurface(
    const UPrimitiveComponent& component, std::shared_ptr<const FMeshSurface> mesh) {
  auto surface = std::make_shared<FComponentSurface>();
  int32_t slots = std::max(1, component.GetNumMaterials());
  if (mesh != nullptr) {
    // A triangle may name a slot past the component's own count: two materials and a highest
    // section of 3 give four slots.
    for (int32_t section : mesh->sections) slots = std::max(slots, section + 1);
  }
  surface->materials.reserve(static_cast<size_t>(slots));
  for (int32_t slot = 0; slot < slots; ++slot)
    surface->materials.push_back(FSurfaceMaterial::Of(component.GetMaterial(slot)));
  surface->mesh = std::move(mesh);
  return surface;
}

}  // namespace engine
