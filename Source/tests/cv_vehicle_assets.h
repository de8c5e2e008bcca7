#pragma once

namespace qalt::testing {

// The asset entries a computer-vision sim mode needs to spawn its default vehicle, for the
// content index of a test ("{" + this + "}", or followed by more entries).
inline const char* kComputerVisionVehicleAssets = R"(
  "/Vonrel/Blueprints/BP_PIPCamera": {"class": "Blueprint", "parent": "PIPCamera"},
  "/Vonrel/Blueprints/BP_ComputerVisionPawn": {"class": "Blueprint",
                                               "parent": "ComputerVisionPawn"})";

}  // namespace qalt::testing
