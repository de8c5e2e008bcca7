#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/SimMode/sim_mode_base.h"

namespace qalt {

// The car sim mode: car pawns on the engine's wheeled-vehicle physics, each driven from its own
// tick (after the frame's physics step) by its adapter. Simulated time follows the frames: each
// unpaused tick advances the global clock by the frame's time, a pause stops every clock, and
// timed or counted runs end in the tick that reaches them. On a stepped clock a run begun from a
// pause (a stepped run) takes frames of exactly the clock's step, so it replays.
class ASimModeCar : public ASimModeBase {
  QALT_DECLARE_CLASS(ASimModeCar, ASimModeBase)

 public:
  // The base start, then running with no timed or counted run pending.
  void BeginPlay() override;
  void Tick(float delta_seconds) override;
  void EndPlay(engine::EEndPlayReason::Type reason) override;

  // Pausing or resuming also ends a timed or counted run, so it cannot pause the game later; the
  // clock stops and goes on with the game. Off the game thread a pause returns once the frame
  // under way is done.
  void pause(bool is_paused) override;
  // Both unpause, and the tick pauses once the run is over. Off the game thread they return once
  // the run's last frame is done (or the run was ended by a pause or resume); on it, at once. A
  // timed run lasts the simulated time asked, within one frame; a bad time throws as
  // `checkTimedRunSeconds` and changes nothing. Both throw std::runtime_error once
  // `endContinueWaits` came, before or during the wait.
  void continueForTime(double seconds) override;
  void continueForFrames(uint32_t frames) override;
  void endContinueWaits() override;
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
  enum class RunKind { kNone, kTimed, kCounted };
  // Starts a run (under run_mutex_): unpaused, on frames of the clock's step when it is a stepped
  // run. The run's end count before it, to wait for.
  uint64_t beginRun(RunKind kind);
  // Ends the run under way, if any (under run_mutex_).
  void endRun();
  // The game and the clock paused or going on together.
  void setPaused(bool is_paused);
  // Off the game thread: waits until the run begun after `ends_before` ended, then for the end
  // of its last frame.
  void waitForRunEnd(const char* operation, uint64_t ends_before);
  // Off the game thread: returns once the frame under way is done.
  void waitForFrameEnd() const;
  void refuseOnceEnded(const char* operation) const;

  mutable std::mutex run_mutex_;
  std::condition_variable run_ended_;
  RunKind run_kind_ = RunKind::kNone;
  double run_seconds_ = 0;        // clock seconds of a timed run
  TimePointNs run_start_ = 0;     // the clock at a timed run's start
  uint64_t run_frames_left_ = 0;  // of a counted run
  uint64_t run_ends_ = 0;         // runs ended so far, by their end or a pause
  std::atomic<bool> continue_waits_ended_{false};
};

}  // namespace qalt
