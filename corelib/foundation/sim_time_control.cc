/*
 * Keeps one process-wide pointer to the active time control, initially a do-nothing object, so a
 * pause can be forwarded without a null check before anything is installed.
 */
#include "corelib/foundation/sim_time_control.h"

#include <atomic>

namespace qalt {

SimTimeControl* getSetSimTimeControl(SimTimeControl* control) {
  static SimTimeControl do_nothing;
  static std::atomic<SimTimeControl*> current{&do_nothing};
  if (control != nullptr) {
    current.store(control);
    return control;
  }
  return current.load();
}

void pauseSimulation(bool is_paused, const std::function<void(bool)>& pause_physics) {
  if (pause_physics) {
    pause_physics(is_paused);
  }
  getSetSimTimeControl()->setGamePaused(is_paused);
}

}  // namespace qalt
