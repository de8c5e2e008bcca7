#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/SimMode/simulated_time_limit.h"
#include "corelib/physics/physics_world.h"

namespace qalt {

// A sim mode whose vehicles a physics world steps on a thread of its own, every
// `physics_loop_period_`; each game frame copies the physics state onto the pawns. Pausing and
// stepping time act on the physics world and the game together. A concrete mode builds the world
// over its vehicles at the end of its BeginPlay. While a step waits for an autopilot that does
// not answer, frames go on without the physics copy, so game-thread calls are still served.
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
  void pause(bool is_paused) override;
  // Both return once the world has paused itself again and the game has drawn a frame. A timed
  // run lasts the simulated time asked, within one physics step. Both throw std::runtime_error
  // once `endContinueWaits` came, before or during the wait.
  void continueForTime(double seconds) override;
  void continueForFrames(uint32_t frames) override;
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
  // way; false, without the lock, while that step waits for an autopilot that does not answer.
  bool lockForFrame(std::unique_lock<std::mutex>& lock) const;
  // Returns once no step of the world is running.
  void waitForStepUnderWay();
  // Throws the operation's std::runtime_error once the continue waits are ended.
  void refuseOnceEnded(const char* operation) const;
  // Yields until `done`, unless the continue waits are ended first.
  template <typename Done>
  void waitUnlessEnded(const char* operation, Done done) const;

  bool report_enabled_ = false;
  std::atomic<bool> continue_waits_ended_{false};
};

}  // namespace qalt
