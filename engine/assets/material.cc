/*
 * Stores the named parameters of materials and works out the single colour a surface shows. A
 * lookup searches the object's own maps, and an instance then asks its parent, so a chain of
 * instances is searched from the nearest level to the root. The colour functions go through these
 * virtual lookups, so overrides and fallback work for instances without further code. Each setter
 * reports a surface change after its write.
 */
#include "engine/assets/material.h"

#include "engine/assets/object_store.h"
#include "engine/assets/surface_revision.h"
#include "engine/assets/texture.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UMaterialInterface, "MaterialInterface", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UMaterial, "Material", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(UMaterialInstanceDynamic, "MaterialInstanceDynamic", "Engine", [](UClass&) {})

bool UMaterialInterface::GetScalarParameterValue(const std::string& name, float& out) const {
  // On a miss `out` is left unwritten, here and in the two lookups below. GetBaseColor depends on
  // that: its grey survives a failed lookup.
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
  // A name stored with a null texture still counts as found, so on an instance it hides the
  // parent's texture of that name.
  out = it->second;
  return true;
}

FLinearColor UMaterialInterface::GetBaseColor() const {
  FLinearColor color(0.5f, 0.5f, 0.5f, 1.0f);
  GetVectorParameterValue("BaseColor", color);
  return color;
}

FLinearColor UMaterialInterface::GetSurfaceColor() const {
  FLinearColor color = GetBaseColor();
  if (const UTexture2D* texture = FirstTexture()) {
    const FLinearColor average = texture->GetAverageColor();
    // A material without "BaseColor" whose texture averages (0.8, 0.4, 0.2, 1) shows (0.4, 0.2,
    // 0.1, 1), since the default grey halves the texture's colour too.
    color = FLinearColor(color.R * average.R, color.G * average.G, color.B * average.B,
                         color.A * average.A);
  }
  return color;
}

const UTexture2D* UMaterialInterface::FirstTexture() const {
  // The map is ordered by name, so "first" means lowest in string order and not first set:
  // "Albedo" comes before "Detail". Textures of other kinds are passed over.
  for (const auto& [name, texture] : textures_) {
    if (const auto* texture_2d = Cast<UTexture2D>(texture))
      return texture_2d;
  }
  return nullptr;
}

// The change is noted on every call, even when the new value equals the old one; the other setters
// do the same.
void UMaterial::SetScalarDefault(const std::string& name, float v) {
  scalars_[name] = v;
  NoteSurfaceChange();
}

void UMaterial::SetVectorDefault(const std::string& name, const FLinearColor& v) {
  vectors_[name] = v;
  NoteSurfaceChange();
}

void UMaterial::SetTextureDefault(const std::string& name, UTexture* t) {
  textures_[name] = t;
  NoteSurfaceChange();
}

void UMaterialInstanceDynamic::SetScalarParameterValue(const std::string& name, float v) {
  scalars_[name] = v;
  NoteSurfaceChange();
}

void UMaterialInstanceDynamic::SetVectorParameterValue(const std::string& name,
                                                       const FLinearColor& v) {
  vectors_[name] = v;
  NoteSurfaceChange();
}

void UMaterialInstanceDynamic::SetTextureParameterValue(const std::string& name, UTexture* t) {
  textures_[name] = t;
  NoteSurfaceChange();
}

const UTexture2D* UMaterialInstanceDynamic::FirstTexture() const {
  // The instance's own textures win as a group: its "Detail" is chosen over a parent's "Albedo",
  // although the names sort the other way.
  if (const UTexture2D* own = UMaterialInterface::FirstTexture())
    return own;
  return parent_ != nullptr ? parent_->FirstTexture() : nullptr;
}

UMaterialInstanceDynamic* UMaterialInstanceDynamic::Create(UMaterialInterface* parent,
                                                           UObject* outer,
                                                           const std::string& name) {
  auto instance = std::make_unique<UMaterialInstanceDynamic>();
  instance->parent_ = parent;
  // Taken before the move below empties `instance`. The caller gets a plain pointer and must not
  // delete it.
  UMaterialInstanceDynamic* raw = instance.get();
  ObjectStore::Get().Adopt(std::move(instance), outer,
                           name.empty() ? "MaterialInstanceDynamic" : name);
  return raw;
}

bool UMaterialInstanceDynamic::GetScalarParameterValue(const std::string& name, float& out) const {
  // The qualified call searches only this instance's map; an unqualified one would call this
  // override again without end.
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
