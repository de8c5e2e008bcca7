#pragma once

#include <cstdint>

#include "corelib/firmware/board.h"
#include "corelib/firmware/clamped_integrator.h"
#include "corelib/firmware/pid_loop_config.h"
#include "corelib/firmware/step_object.h"

namespace simple_flight {

// One PID loop timed by the board's milliseconds. The owner writes `goal` and `measured`,
// updates the loop and reads the output, which is limited to the configured range.
//
// Loops with the same settings share one read-only copy of them: a fleet's vehicles mostly fly
// with the same gains, so a step reads its loops' settings from lines every vehicle's step keeps
// near the core, and a loop's own state fits in one line.
class PidLoop final : public StepObject {
 public:
  // Throws std::invalid_argument "PID integrator type is not recognized" for an integrator kind
  // other than the clamped one. `board_time` is shared, not owned.
  PidLoop(const BoardTime* board_time, const PidLoopConfig& config);
  PidLoop(const PidLoop& other);
  PidLoop& operator=(const PidLoop& other);
  ~PidLoop() override;

  void reset() override;
  void update() override;

  void setGoal(float goal) { goal_ = goal; }
  void setMeasured(float measured) { measured_ = measured; }
  float getGoal() const { return goal_; }
  float getMeasured() const { return measured_; }
  float getOutput() const { return output_; }
  const PidLoopConfig& getConfig() const { return *config_; }

 private:
  // What a step reads and writes, in as few cache lines as they fit: a hovering vehicle steps
  // eleven loops, each a few kilobytes of other vehicles' lines apart.
  float goal_ = 0.0f;
  float measured_ = 0.0f;
  float output_ = 0.0f;
  float last_error_ = 0.0f;
  // Held in the loop, not apart from it: a vehicle's loops are built on whichever stepping thread
  // stepped it when its mode changed, and a block of their own sat among other vehicles'.
  ClampedIntegrator integrator_;
  uint64_t last_time_ms_ = 0;
  const BoardTime* board_time_;
  // The shared copy; held while the loop lives.
  const PidLoopConfig* config_;
};

// Keeps settings shared while no loop holds them, so that the loops built with them later, on
// whichever thread steps the vehicle when its mode changes, allocate nothing.
class KeptPidConfig {
 public:
  KeptPidConfig() = default;
  KeptPidConfig(const KeptPidConfig&) = delete;
  KeptPidConfig& operator=(const KeptPidConfig&) = delete;
  ~KeptPidConfig();

  // Keeps `config`, then lets go of the settings kept before.
  void keep(const PidLoopConfig& config);

 private:
  const PidLoopConfig* config_ = nullptr;
};

}  // namespace simple_flight
