/*
 * Ties the general simulation mode to vehicles that are bare camera bodies: it says which vehicle
 * type and pawns belong here, and makes the API server and the adapters. Calls that are handed a
 * pawn first cast it to AComputerVisionPawn, so one of another class gives null, an empty camera
 * map or no action. The start of play is passed on to the pawn itself.
 */
#include "Source/Vehicles/ComputerVision/sim_mode_computer_vision.h"

#include <cstdint>
#include <memory>

#include "Source/Vehicles/ComputerVision/cv_pawn.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"

namespace qalt {

bool ASimModeComputerVision::isVehicleTypeSupported(const std::string& vehicle_type) const {
  // The match is exact and case-sensitive: "ComputerVision" is refused.
  return vehicle_type == "computervision";
}

std::unique_ptr<ApiServerBase> ASimModeComputerVision::makeApiServer() {
  const SimulatorSettings& settings = getSettings();
  return std::make_unique<RpcLibServerBase>(getApiProvider(), settings.api_server_address,
                                            static_cast<uint16_t>(settings.api_port));
}

void ASimModeComputerVision::getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const {
  if (GetWorld() == nullptr)
    return;
  // Pawns are appended; what the caller's list already holds stays.
  for (AComputerVisionPawn* pawn : GetWorld()->GetActorsOfClass<AComputerVisionPawn>())
    pawns.push_back(pawn);
}

std::string ASimModeComputerVision::pawnPathKey(const VehicleSettings& vehicle) const {
  // Vehicles that set no path share one default key; a path that is set is used as it stands.
  return vehicle.pawn_path.empty() ? "DefaultComputerVision" : vehicle.pawn_path;
}

PawnEvents* ASimModeComputerVision::pawnEventsOf(engine::APawn* pawn) const {
  auto* cv_pawn = engine::Cast<AComputerVisionPawn>(pawn);
  return cv_pawn ? &cv_pawn->getPawnEvents() : nullptr;
}

NamedObjectMap<APIPCamera> ASimModeComputerVision::pawnCamerasOf(engine::APawn* pawn) const {
  auto* cv_pawn = engine::Cast<AComputerVisionPawn>(pawn);
  return cv_pawn ? cv_pawn->getCameras() : NamedObjectMap<APIPCamera>();
}

void ASimModeComputerVision::initializePawn(engine::APawn* pawn) {
  if (auto* cv_pawn = engine::Cast<AComputerVisionPawn>(pawn))
    cv_pawn->initializeForBeginPlay();
}

std::unique_ptr<PawnSimAdapter> ASimModeComputerVision::makePawnSimAdapter(
    const PawnSimAdapterParams& params) {
  auto adapter = std::make_unique<PawnSimAdapter>(params);
  // The base records the start in initialize, so the reset has to follow it.
  adapter->initialize();
  adapter->reset();
  return adapter;
}

QALT_IMPLEMENT_CLASS(ASimModeComputerVision, "SimModeComputerVision", "Vonrel",
                     [](::engine::UClass&) {})

}  // namespace qalt
