#pragma once

#include <map>
#include <string>

#include "engine/core/color.h"
#include "engine/object/object.h"

namespace engine {

class UMaterialParameterCollection;

// One world's values of a parameter collection, starting from the collection's defaults. Only
// parameters the collection declares can be set or read. Game thread only.
class UMaterialParameterCollectionInstance : public UObject {
  QALT_DECLARE_CLASS(UMaterialParameterCollectionInstance, UObject)

 public:
  void SetCollection(const UMaterialParameterCollection* collection);

  // False (and nothing changed) when the collection has no such parameter.
  bool SetScalarParameterValue(const std::string& name, float value);
  bool GetScalarParameterValue(const std::string& name, float& value) const;
  bool SetVectorParameterValue(const std::string& name, const FLinearColor& value);
  bool GetVectorParameterValue(const std::string& name, FLinearColor& value) const;

 private:
  std::map<std::string, float> scalars_;
  std::map<std::string, FLinearColor> vectors_;
};

}  // namespace engine
