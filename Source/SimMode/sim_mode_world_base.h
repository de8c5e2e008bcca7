#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/SimMode/simulated_time_limit.h"
#include "corelib/physics/physics_world.h"

namespace qalt {

// A sim mode whose vehicles a physics world steps on a thread of its own, every
// `physics_loop_period_`; each game frame copies the physics state onto the pawns. Pausing and
// stepping time act on the physics world and the game together: once the world has paused (a
// pause, or the end of a run) the pawns, rotor states and cameras show its last step before the
// game pauses. A run begun from a paused world (a stepped run) leaves the pawns where it began
// until it ends, so nothing the frames do meanwhile reaches the physics and the run replays. A
// concrete mode builds the world over its vehicles at the end of its BeginPlay. While a step
// waits for an autopilot that does not answer, frames go on without the physics copy, so
// game-thread calls are still served.
class ASimModeWorldBase : public ASimModeBase {
  QALT_DECLARE_CLASS(ASimModeWorldBase, ASimModeBase)

 public:
  ASimModeWorldBase();
  ~ASimModeWorldBase() override;

  void Tick(float delta_seconds) override;
  // The world's thread stops and the world goes before the vehicles and the base's end.
  void EndPlay(engine::EEndPlayReason::Type reason) override;

  // The physics world's report; the per-vehicle report of the base is not kept.
  std::string getDebugReport() override;
  void updateDebugReport(ReportCollector& collector) override;
  void reset() override;
  bool isPaused() const override;
  // Pausing returns once the pawns show the world's last step; any thread.
  void pause(bool is_paused) override;
  // Both return once the world has paused itself again (or was paused meanwhile) and the pawns
  // show its last step, or once a resume ended the run. A timed run lasts the simulated time asked,
  // within one physics step; a frame is `stepsPerFrame` physics steps. Both throw
  // std::runtime_error once `endContinueWaits` came, before or during the wait.
  void continueForTime(double seconds) override;
  void continueForFrames(uint32_t frames) override;
  // The physics steps of one frame of a counted run: those nearest to the non-physics modes'
  // clock step (ClockSpeed x 0.02 s of simulated time), at least one.
  uint64_t stepsPerFrame() const;
  void endContinueWaits() override;
  void setWind(const Vec3f& wind) override;
  // Resets the vehicle and lets the world step it from its next period.
  void registerPhysicsBody(SteppedObject* vehicle) override;

  PhysicsWorld* getPhysicsWorld() const { return physics_world_.get(); }

 protected:
  uint64_t physics_loop_period_ = 3000000;  // ns

  // A member of the world: it outlives it.
  SimulatedTimeLimit time_limit_;
  std::unique_ptr<PhysicsWorld> physics_world_;
  PhysicsEngine* physics_engine_ = nullptr;

 private:
  // Takes the world's lock for a frame's copy of the physics state, waiting for a step under
  // way; false, without the lock, while that step waits for an autopilot that does not answer
  // (one of `lock_step_vehicles`, those whose steps wait for their autopilot).
  bool lockForFrame(std::unique_lock<std::mutex>& lock,
                    const std::vector<VehicleApiBase*>& lock_step_vehicles) const;
  // Any thread: the vehicles whose steps wait for their autopilot, looked up now.
  std::vector<VehicleApiBase*> findLockStepVehicles() const;
  // Game thread: the same, looked up again only after the registry of vehicles changed, since
  // every frame asked each of hundreds of vehicles, a cache miss or two each.
  const std::vector<VehicleApiBase*>& lockStepVehicles();
  // Throws the operation's std::runtime_error once the continue waits are ended.
  void refuseOnceEnded(const char* operation) const;
  // Lets the world run until its next pause (a run's end, or anyone's pause), then finishes it;
  // a resume ends the wait with the world running.
  void runUntilPaused(const char* operation, uint64_t pauses_before, uint64_t resumes_before);
  // Once the world is paused: waits for the step under way and for the commands it woke, then
  // has the pawns show the last step and pauses the game. A continue operation (named) is
  // refused once the continue waits are ended; a plain pause (null) then only pauses the game.
  void finishPause(const char* operation);
  // Game thread: the physics state onto the pawns (under the world's lock), then the pawns moved.
  void showPhysicsState(float delta_seconds);

  bool report_enabled_ = false;
  std::atomic<bool> continue_waits_ended_{false};
  std::atomic<uint64_t> resumes_{0};
  // A stepped run is under way: the frames leave the pawns as they are.
  std::atomic<bool> stepped_run_{false};
  // The pause the pawns were last brought up to, so a crowd of waiters shows it once.
  std::atomic<uint64_t> shown_pause_{0};
  // lockStepVehicles' list, as of that registry change and count of vehicles.
  std::vector<VehicleApiBase*> lock_step_vehicles_;
  uint64_t lock_step_as_of_ = ~uint64_t{0};
  size_t lock_step_vehicle_count_ = 0;
};

}  // namespace qalt
