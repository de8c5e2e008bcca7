#pragma once

#include <map>
#include <string>

#include "engine/object/object.h"

namespace engine {

class UMaterialParameterCollection;

// A world's values of a material parameter collection: the collection's numeric properties are
// its scalar parameters and their defaults; only those names can be set. Game thread.
class UMaterialParameterCollectionInstance : public UObject {
  QALT_DECLARE_CLASS(UMaterialParameterCollectionInstance, UObject)

 public:
  UMaterialParameterCollectionInstance() = default;
  explicit UMaterialParameterCollectionInstance(const UMaterialParameterCollection* collection);

  const UMaterialParameterCollection* GetCollection() const { return collection_; }
  // False, changing nothing, when the collection has no scalar of that name.
  bool SetScalarParameterValue(const std::string& name, float value);
  bool GetScalarParameterValue(const std::string& name, float& out) const;

 private:
  const UMaterialParameterCollection* collection_ = nullptr;
  std::map<std::string, float> scalars_;
};

}  // namespace engine
