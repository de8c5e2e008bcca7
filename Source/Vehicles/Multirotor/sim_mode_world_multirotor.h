#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Source/SimMode/sim_mode_world_base.h"
#include "corelib/foundation/settings/vehicle_settings.h"

namespace engine {
class APawn;
}  // namespace engine

namespace qalt {

// The multirotor sim mode: flying pawns whose bodies the world base's physics world steps.
class ASimModeWorldMultiRotor : public ASimModeWorldBase {
  QALT_DECLARE_CLASS(ASimModeWorldMultiRotor, ASimModeWorldBase)

 public:
  ASimModeWorldMultiRotor();
  ~ASimModeWorldMultiRotor() override;

  // The base start with its vehicles, then the physics world over them.
  void BeginPlay() override;

  bool isVehicleTypeSupported(const std::string& vehicle_type) const override;
  void getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const override;
  std::unique_ptr<ApiServerBase> makeApiServer() override;
  // A stepped clock steps by the physics period (a speed of N shortens the period instead), so
  // simulated time keeps to wall time times the clock speed.
  std::shared_ptr<ClockBase> makeClock(const SimulatorSettings& settings) override;

  // Flying pawns from the "DefaultQuadrotor" entry unless the vehicle names another.
  std::string pawnPathKey(const VehicleSettings& vehicle) const override;
  PawnEvents* pawnEventsOf(engine::APawn* pawn) const override;
  // A flying pawn's cameras are the child actors of its blueprint.
  void initializePawn(engine::APawn* pawn) override;
  NamedObjectMap<APIPCamera> pawnCamerasOf(engine::APawn* pawn) const override;
  // Made and initialised; the physics world resets it when it joins.
  std::unique_ptr<PawnSimAdapter> makePawnSimAdapter(const PawnSimAdapterParams& params) override;
  VehicleApiBase* vehicleApiFor(PawnSimAdapter* adapter) const override;

 private:
  void buildPhysicsWorld();
};

}  // namespace qalt
