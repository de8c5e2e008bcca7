#pragma once

namespace qalt {

// Makes the simulator's reflected types known to the engine by name: its classes (package
// "/Script/Vonrel"), the structures DetectionInfo and ObjectFilter and the enumerations
// ECameraDirectorMode, ESimulatorMode, EWeatherParamScalar, EWeatherParamVector and
// LogDebugLevel; the "Vonrel" module registers itself with the engine alongside. Call it before
// the engine starts, so levels and assets can name these types before any code touches them;
// idempotent.
void registerVonrelTypes();

}  // namespace qalt
