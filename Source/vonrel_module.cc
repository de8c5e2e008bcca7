/*
 * Writes one log line when the engine starts the plugin's module.
 */
#include "Source/vonrel_module.h"

#include "engine/core/engine_log.h"

namespace qalt {

void FVonrelModule::StartupModule() {
  engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Log, "StartupModule: Vonrel plugin");
}

}  // namespace qalt
