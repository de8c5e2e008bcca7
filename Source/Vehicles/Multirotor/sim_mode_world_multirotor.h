#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/SimMode/simulated_time_limit.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/physics/physics_world.h"

namespace engine {
class APawn;
}  // namespace engine

namespace qalt {

// The multirotor sim mode: flying pawns whose bodies the physics world steps on a thread of its
// own, every `physics_loop_period_`; each game frame copies the physics state onto the pawns.
// Pausing and stepping time act on the physics world and the game together.
class ASimModeWorldMultiRotor : public ASimModeBase {
  QALT_DECLARE_CLASS(ASimModeWorldMultiRotor, ASimModeBase)

 public:
  ASimModeWorldMultiRotor();
  ~ASimModeWorldMultiRotor() override;

  // The base start with its vehicles, then the physics world over them.
  void BeginPlay() override;
  void Tick(float delta_seconds) override;
  // The world's thread stops and the world goes before the vehicles and the base's end.
  void EndPlay(engine::EEndPlayReason::Type reason) override;

  std::string getDebugReport() override;
  void reset() override;
  bool isPaused() const override;
  void pause(bool is_paused) override;
  // Both return once the world has paused itself again and the game has drawn a frame. A timed
  // run lasts the simulated time asked, within one physics step.
  void continueForTime(double seconds) override;
  void continueForFrames(uint32_t frames) override;
  void setWind(const Vec3f& wind) override;
  bool isVehicleTypeSupported(const std::string& vehicle_type) const override;
  void getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const override;
  std::unique_ptr<ApiServerBase> makeApiServer() override;
  // Resets the vehicle and lets the world step it from its next period.
  void attachToPhysicsWorld(SteppedObject* vehicle) override;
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

  PhysicsWorld* getPhysicsWorld() const { return physics_world_.get(); }

 protected:
  uint64_t physics_loop_period_ = 3000000;  // ns

 private:
  void buildPhysicsWorld();

  // A member of the world: it outlives it.
  SimulatedTimeLimit time_limit_;
  std::unique_ptr<PhysicsWorld> physics_world_;
  PhysicsEngine* physics_engine_ = nullptr;
  bool report_enabled_ = false;
};

}  // namespace qalt
