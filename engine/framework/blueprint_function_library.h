#pragma once

#include "engine/object/object.h"

namespace engine {

// Base of classes that only hold static functions callable from blueprints.
class UBlueprintFunctionLibrary : public UObject {
  QALT_DECLARE_CLASS(UBlueprintFunctionLibrary, UObject)
};

}  // namespace engine
