/*
 * Looks up what a sim mode prescribes in one constant table keyed by exact mode name. The queries
 * all go through findSimModePolicy and turn its null answer into a neutral result: false, an empty
 * string or kNone. Another sim mode is therefore one more row here, with no change to the query
 * functions.
 */
#include "corelib/foundation/settings/sim_mode_policy.h"

#include <algorithm>

#include "corelib/foundation/settings/sim_mode_names.h"

namespace qalt {
namespace {

// Built once, on the first call, and never changed afterwards, so the pointers findSimModePolicy
// hands out into it stay valid until static destruction.
const std::vector<SimModePolicy>& policies() {
  static const std::vector<SimModePolicy> table = {
      {kSimModeTypeMultirotor,
       "SimpleFlight",
       kVehicleTypeSimpleFlight,
       {kVehicleTypeSimpleFlight, kVehicleTypePX4, kVehicleTypeArduCopterSolo,
        kVehicleTypeArduCopter},
       "DefaultQuadrotor",
       ApiServerKind::kMultirotor},
      {kSimModeTypeCar,
       "PhysXCar",
       kVehicleTypePhysXCar,
       {kVehicleTypePhysXCar, kVehicleTypeArduRover},
       "DefaultCar",
       ApiServerKind::kCar},
      {kSimModeTypeComputerVision,
       "ComputerVision",
       kVehicleTypeComputerVision,
       {kVehicleTypeComputerVision},
       "DefaultComputerVision",
       ApiServerKind::kGeneral},
  };
  return table;
}

}  // namespace

const SimModePolicy* findSimModePolicy(const std::string& simmode_name) {
  for (const SimModePolicy& policy : policies()) {
    if (policy.simmode_name == simmode_name) {
      return &policy;
    }
  }
  return nullptr;
}

// The match is exact and case-sensitive, so callers lower-case the type first: "px4multirotor" is
// found under "Multirotor", "PX4Multirotor" is not.
bool isVehicleTypeSupported(const std::string& simmode_name, const std::string& vehicle_type) {
  const SimModePolicy* policy = findSimModePolicy(simmode_name);
  if (policy == nullptr) {
    return false;
  }
  const auto& accepted = policy->accepted_vehicle_types;
  return std::find(accepted.begin(), accepted.end(), vehicle_type) != accepted.end();
}

std::string getVehiclePawnPathName(const std::string& simmode_name,
                                   const VehicleSettings& vehicle) {
  const SimModePolicy* policy = findSimModePolicy(simmode_name);
  if (policy == nullptr) {
    return "";
  }
  return vehicle.pawn_path.empty() ? policy->default_pawn_path_name : vehicle.pawn_path;
}

ApiServerKind apiServerKindOf(const std::string& simmode_name) {
  const SimModePolicy* policy = findSimModePolicy(simmode_name);
  return policy == nullptr ? ApiServerKind::kNone : policy->api_server;
}

}  // namespace qalt
