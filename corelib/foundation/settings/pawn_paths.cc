/*
 * Supplies the table of vehicle pawn assets: one function resets it to the built-in entries, the
 * other turns a single settings entry into a record for the caller to store. The reset must run
 * first, since it wipes whatever the map already holds.
 */
#include "corelib/foundation/settings/pawn_paths.h"

namespace qalt {

void initializePawnPaths(PawnPathMap& pawn_paths) {
  pawn_paths.clear();
  pawn_paths.emplace("BareboneCar",
                     PawnPath("Class'/Vonrel/VehicleAdv/Vehicle/VehicleAdvPawn.VehicleAdvPawn_C'"));
  pawn_paths.emplace("DefaultCar",
                     PawnPath("Class'/Vonrel/VehicleAdv/SUV/SuvCarPawn.SuvCarPawn_C'"));
  pawn_paths.emplace("DefaultQuadrotor",
                     PawnPath("Class'/Vonrel/Blueprints/BP_FlyingPawn.BP_FlyingPawn_C'"));
  pawn_paths.emplace(
      "DefaultComputerVision",
      PawnPath("Class'/Vonrel/Blueprints/BP_ComputerVisionPawn.BP_ComputerVisionPawn_C'"));
}

PawnPath readPawnPath(const SettingsJson& settings_json) {
  PawnPath pawn_path;
  pawn_path.pawn_bp = settings_json.getString("PawnBP", "");
  std::string slippery = settings_json.getString("SlipperyMat", "");
  // Empty counts as absent here, so the record keeps its default material; pawn_bp has no such
  // fallback.
  if (!slippery.empty()) {
    pawn_path.slippery_mat = slippery;
  }
  std::string non_slippery = settings_json.getString("NonSlipperyMat", "");
  if (!non_slippery.empty()) {
    pawn_path.non_slippery_mat = non_slippery;
  }
  return pawn_path;
}

}  // namespace qalt
