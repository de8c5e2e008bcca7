#pragma once

#include "engine/runtime/module_manager.h"

namespace qalt {

// The simulator's module, registered as "Vonrel" and started by the engine before any level
// loads.
class FVonrelModule : public engine::IModuleInterface {
 public:
  // Writes "StartupModule: Vonrel plugin" to LogTemp.
  void StartupModule() override;
  void ShutdownModule() override {}
};

}  // namespace qalt
