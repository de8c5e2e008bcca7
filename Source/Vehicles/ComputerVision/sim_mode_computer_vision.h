#pragma once

#include "Source/SimMode/sim_mode_base.h"

namespace qalt {

// The sim mode without physics: its vehicles are free camera bodies moved by pose.
class ASimModeComputerVision : public ASimModeBase {
  QALT_DECLARE_CLASS(ASimModeComputerVision, ASimModeBase)

 public:
  bool isVehicleTypeSupported(const std::string& vehicle_type) const override;
  // The general server: this mode has no vehicle-specific methods.
  std::unique_ptr<ApiServerBase> makeApiServer() override;

  // Every computer-vision pawn of the level.
  void getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const override;
  std::string pawnPathKey(const VehicleSettings& vehicle) const override;
  PawnEvents* pawnEventsOf(engine::APawn* pawn) const override;
  NamedObjectMap<APIPCamera> pawnCamerasOf(engine::APawn* pawn) const override;
  void initializePawn(engine::APawn* pawn) override;
  // The adapter base, reset once initialised.
  std::unique_ptr<PawnSimAdapter> makePawnSimAdapter(const PawnSimAdapterParams& params) override;
};

}  // namespace qalt
