/*
 * Registers the library base class, adding no properties to it.
 */
#include "engine/framework/blueprint_function_library.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UBlueprintFunctionLibrary, "BlueprintFunctionLibrary", "Engine",
                     [](UClass&) {})

}  // namespace engine
