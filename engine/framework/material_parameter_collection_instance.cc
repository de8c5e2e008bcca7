/*
 * Holds one world's working copy of a collection's scalar and vector parameters. SetCollection has
 * to run first, because the keys it copies decide which names the getters and setters accept
 * afterwards. Later writes change the copy and leave the collection itself alone. Scalars and
 * vectors live in separate maps, so a name declared as one kind is not found as the other.
 */
#include "engine/framework/material_parameter_collection_instance.h"

#include "engine/assets/data_assets.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UMaterialParameterCollectionInstance, "MaterialParameterCollectionInstance",
                     "Engine", [](UClass&) {})

void UMaterialParameterCollectionInstance::SetCollection(
    const UMaterialParameterCollection* collection) {
  // Values set earlier are dropped, so passing the same collection again goes back to its
  // defaults, and nullptr leaves no parameters.
  scalars_.clear();
  vectors_.clear();
  if (collection != nullptr) {
    scalars_ = collection->ScalarParameters;
    vectors_ = collection->VectorParameters;
  }
}

bool UMaterialParameterCollectionInstance::SetScalarParameterValue(const std::string& name,
                                                                   float value) {
  // Uses find because operator[] would insert an undeclared name, which later calls would then
  // accept.
  auto it = scalars_.find(name);
  if (it == scalars_.end())
    return false;
  it->second = value;
  return true;
}

bool UMaterialParameterCollectionInstance::GetScalarParameterValue(const std::string& name,
                                                                   float& value) const {
  auto it = scalars_.find(name);
  if (it == scalars_.end())
    return false;
  value = it->second;
  return true;
}

bool UMaterialParameterCollectionInstance::SetVectorParameterValue(const std::string& name,
                                                                   const FLinearColor& value) {
  auto it = vectors_.find(name);
  if (it == vectors_.end())
    return false;
  it->second = value;
  return true;
}

bool UMaterialParameterCollectionInstance::GetVectorParameterValue(const std::string& name,
                                                                   FLinearColor& value) const {
  auto it = vectors_.find(name);
  if (it == vectors_.end())
    return false;
  value = it->second;
  return true;
}

}  // namespace engine
