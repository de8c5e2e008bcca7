#pragma once

#include <functional>

namespace qalt {

// What the clock code needs from the engine: the game pause and the world's time dilation. The
// engine side installs its implementation at start-up; until then a do-nothing default stands in.
class SimTimeControl {
 public:
  virtual ~SimTimeControl() = default;
  virtual void setGamePaused(bool /*is_paused*/) {}
  virtual void setTimeDilation(float /*clock_speed*/) {}
};

// Returns the installed control, the do-nothing default when none is; a non-null argument
// replaces it (not owned).
SimTimeControl* getSetSimTimeControl(SimTimeControl* control = nullptr);

// Stops or resumes simulated time: first the physics world's runner when the sim mode has one
// (its callback stores the paused flag and cancels a timed run), then the engine's game pause.
void pauseSimulation(bool is_paused, const std::function<void(bool)>& pause_physics = nullptr);

}  // namespace qalt
