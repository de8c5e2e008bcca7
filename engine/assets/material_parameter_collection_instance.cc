/*
 * Holds one set of scalar values, started from a parameter collection's numbers. The constructor
 * fixes which names exist, and the setter changes values under those names only. The collection is
 * never written, so instances of the same one do not affect each other.
 */
#include "engine/assets/material_parameter_collection_instance.h"

#include <variant>

#include "engine/assets/data_assets.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UMaterialParameterCollectionInstance, "MaterialParameterCollectionInstance",
                     "Engine", [](UClass&) {})

UMaterialParameterCollectionInstance::UMaterialParameterCollectionInstance(
    const UMaterialParameterCollection* collection)
    : collection_(collection) {
  if (collection == nullptr)
    return;
  for (const auto& [name, value] : collection->Values()) {
    // Integers are taken as well as doubles, and both narrow to float: 16777217 becomes 16777216.
    // A value of another type gets no entry, so setting it returns false.
    if (const double* d = std::get_if<double>(&value))
      scalars_[name] = static_cast<float>(*d);
    else if (const int64_t* i = std::get_if<int64_t>(&value))
      scalars_[name] = static_cast<float>(*i);
  }
}

bool UMaterialParameterCollectionInstance::SetScalarParameterValue(const std::string& name,
                                                                   float value) {
  auto it = scalars_.find(name);
  if (it == scalars_.end())
    return false;
  it->second = value;
  return true;
}

bool UMaterialParameterCollectionInstance::GetScalarParameterValue(const std::string& name,
                                                                   float& out) const {
  auto it = scalars_.find(name);
  if (it == scalars_.end())
    return false;
  out = it->second;
  return true;
}

}  // namespace engine
