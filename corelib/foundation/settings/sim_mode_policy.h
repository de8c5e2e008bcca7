#pragma once

#include <string>
#include <vector>

#include "corelib/foundation/settings/vehicle_settings.h"

namespace qalt {

// Which API server a sim mode makes; the sim modes build the server of their kind.
enum class ApiServerKind {
  kNone,        // the sim-mode base
  kGeneral,     // the general server ("ComputerVision")
  kMultirotor,  // the multirotor server ("Multirotor")
  kCar,         // the car server ("Car")
};

// How one sim mode treats vehicles.
struct SimModePolicy {
  std::string simmode_name;
  std::string default_vehicle_name;
  std::string default_vehicle_type;
  std::vector<std::string> accepted_vehicle_types;
  std::string default_pawn_path_name;  // the "PawnPaths" entry of vehicles without "PawnPath"
  ApiServerKind api_server;
};

// The policy of "Multirotor", "Car" or "ComputerVision" (exact names); null for any other name,
// which stands for the sim-mode base: no vehicle type, no pawn path, no server.
const SimModePolicy* findSimModePolicy(const std::string& simmode_name);

// Whether the sim mode accepts a (lower-cased) vehicle type.
bool isVehicleTypeSupported(const std::string& simmode_name, const std::string& vehicle_type);

// The vehicle's pawn path, or the sim mode's default entry name when that is empty.
std::string getVehiclePawnPathName(const std::string& simmode_name, const VehicleSettings& vehicle);

ApiServerKind apiServerKindOf(const std::string& simmode_name);

}  // namespace qalt
