#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Source/SimMode/sim_mode_base.h"

namespace qalt {

// The car sim mode: car pawns on the engine's wheeled-vehicle physics, each driven from its own
// tick by its adapter. Simulated time follows the frames: each unpaused tick advances the global
// clock by the frame's time, and timed or counted runs end in the tick that reaches them.
class ASimModeCar : public ASimModeBase {
  QALT_DECLARE_CLASS(ASimModeCar, ASimModeBase)

 public:
  // The base start, then running with no timed or counted run pending.
  void BeginPlay() override;
  void Tick(float delta_seconds) override;
  void EndPlay(engine::EEndPlayReason::Type reason) override;

  // Pausing also ends a timed or counted run, so it cannot pause the game again later.
  void pause(bool is_paused) override;
  // Both unpause and return at once; the tick pauses once the run is over. Any thread. A timed
  // run lasts the simulated time asked, within one frame; a bad time throws as
  // `checkTimedRunSeconds` and changes nothing.
  void continueForTime(double seconds) override;
  void continueForFrames(uint32_t frames) override;
  bool isVehicleTypeSupported(const std::string& vehicle_type) const override;
  void getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const override;
  // "Car": a level's start on its road, facing along it.
  std::string playerStartTag() const override { return "Car"; }
  std::unique_ptr<ApiServerBase> makeApiServer() override;
  // The base clock, whose speed also becomes the world's time dilation.
  std::shared_ptr<ClockBase> makeClock(const SimulatorSettings& settings) override;

  // Car pawns from the "DefaultCar" entry unless the vehicle names another.
  std::string pawnPathKey(const VehicleSettings& vehicle) const override;
  PawnEvents* pawnEventsOf(engine::APawn* pawn) const override;
  NamedObjectMap<APIPCamera> pawnCamerasOf(engine::APawn* pawn) const override;
  // The car's engine sound as the settings ask, its cameras and its keys.
  void initializePawn(engine::APawn* pawn) override;
  // Made, initialised and reset.
  std::unique_ptr<PawnSimAdapter> makePawnSimAdapter(const PawnSimAdapterParams& params) override;
  VehicleApiBase* vehicleApiFor(PawnSimAdapter* adapter) const override;

 private:
  std::atomic<double> pause_period_{0};             // clock seconds
  std::atomic<TimePointNs> pause_period_start_{0};  // 0: no timed run
  std::atomic<uint64_t> frames_start_{0};           // the engine's frame counter
  std::atomic<uint32_t> frames_to_run_{0};
  std::atomic<bool> pause_at_frame_{false};
};

}  // namespace qalt
