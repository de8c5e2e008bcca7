#pragma once

#include <map>
#include <string>
#include <utility>

#include "corelib/foundation/settings/settings_json.h"

namespace qalt {

// The engine assets of one kind of vehicle pawn.
struct PawnPath {
  std::string pawn_bp;  // class path of the pawn
  std::string slippery_mat = "/Vonrel/VehicleAdv/PhysicsMaterials/Slippery.Slippery";
  std::string non_slippery_mat = "/Vonrel/VehicleAdv/PhysicsMaterials/NonSlippery.NonSlippery";

  PawnPath() = default;
  explicit PawnPath(std::string pawn_bp_in) : pawn_bp(std::move(pawn_bp_in)) {}
};

// Entry name -> pawn assets, ordered by name.
using PawnPathMap = std::map<std::string, PawnPath>;

// Clears the map and adds the built-in "BareboneCar", "DefaultCar", "DefaultQuadrotor" and
// "DefaultComputerVision" entries.
void initializePawnPaths(PawnPathMap& pawn_paths);

// One "PawnPaths" entry: "PawnBP", and the two material paths when given non-empty.
PawnPath readPawnPath(const SettingsJson& settings_json);

}  // namespace qalt
