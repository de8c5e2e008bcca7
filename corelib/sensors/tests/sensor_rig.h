#pragma once

#include <memory>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {
namespace testing {

// A body's ground truth and a steppable global clock for driving one sensor step by step.
struct SensorRig {
  explicit SensorRig(TimeDeltaSec step_s)
      : clock(std::make_shared<SteppableClock>(step_s)), environment(LocalEnvironment()) {
    getGlobalClock(clock);
  }

  void attach(SimSensor& sensor) { sensor.initialize(&kinematics, &environment); }
  void setPosition(const Vec3f& position) {
    BodyKinematics state = kinematics.getState();
    state.position = position;
    kinematics.setState(state);
  }
  void setOrientation(const Quatf& orientation) {
    BodyKinematics state = kinematics.getState();
    state.orientation = orientation;
    kinematics.setState(state);
  }
  // Advances the clock by one step, then updates the sensor.
  void step(SimSensor& sensor) {
    clock->step();
    sensor.update();
  }

  std::shared_ptr<SteppableClock> clock;
  Kinematics kinematics;
  EnvironmentModel environment;
};

}  // namespace testing
}  // namespace qalt
