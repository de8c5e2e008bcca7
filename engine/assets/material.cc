#include "engine/assets/material.h"

#include "engine/assets/object_store.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UMaterialInterface, "MaterialInterface", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UMaterial, "Material", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UMaterialInstanceDynamic, "MaterialInstanceDynamic", "Engine", [](UClass&) {})

bool UMaterialInterface::GetScalarParameterValue(const std::string& name, float& out) const {
  auto it = scalars_.find(name);
  if (it == scalars_.end())
    return false;
  out = it->second;
  return true;
}

bool UMaterialInterface::GetVectorParameterValue(const std::string& name, FLinearColor& out) const {
  auto it = vectors_.find(name);
  if (it == vectors_.end())
    return false;
  out = it->second;
  return true;
}

bool UMaterialInterface::GetTextureParameterValue(const std::string& name, UTexture*& out) const {
  auto it = textures_.find(name);
  if (it == textures_.end())
    return false;
  out = it->second;
  return true;
}

FLinearColor UMaterialInterface::GetBaseColor() const {
  FLinearColor color(0.5f, 0.5f, 0.5f, 1.0f);
  GetVectorParameterValue("BaseColor", color);
  return color;
}

UMaterialInstanceDynamic* UMaterialInstanceDynamic::Create(UMaterialInterface* parent,
                                                           UObject* outer,
                                                           const std::string& name) {
  auto instance = std::make_unique<UMaterialInstanceDynamic>();
  instance->parent_ = parent;
  UMaterialInstanceDynamic* raw = instance.get();
  ObjectStore::Get().Adopt(std::move(instance), outer,
                           name.empty() ? "MaterialInstanceDynamic" : name);
  return raw;
}

bool UMaterialInstanceDynamic::GetScalarParameterValue(const std::string& name, float& out) const {
  if (UMaterialInterface::GetScalarParameterValue(name, out))
    return true;
  return parent_ != nullptr && parent_->GetScalarParameterValue(name, out);
}

bool UMaterialInstanceDynamic::GetVectorParameterValue(const std::string& name,
                                                       FLinearColor& out) const {
  if (UMaterialInterface::GetVectorParameterValue(name, out))
    return true;
  return parent_ != nullptr && parent_->GetVectorParameterValue(name, out);
}

bool UMaterialInstanceDynamic::GetTextureParameterValue(const std::string& name,
                                                        UTexture*& out) const {
  if (UMaterialInterface::GetTextureParameterValue(name, out))
    return true;
  return parent_ != nullptr && parent_->GetTextureParameterValue(name, out);
}

}  // namespace engine
