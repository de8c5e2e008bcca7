#pragma once

#include <string>

#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/axis_records.h"
#include "corelib/firmware/goal_source.h"
#include "corelib/firmware/state_source.h"
#include "corelib/firmware/vehicle_state_type.h"
#include "corelib/foundation/geo_point.h"

namespace simple_flight {

// The vehicle API's only door into the firmware, and the flight controller's goal source.
//
// Threads: every operation below the goal-source pair may be called from command threads while
// the firmware steps on the physics thread. A goal and its modes submitted together take effect
// together at the next firmware step. `getGoalValue` and `getGoalMode` belong to the thread that
// steps the firmware (the flight controller reads them there).
//
// Refusals return false and put the text into `message`, which is also logged.
class ApiControlPort : public GoalSource {
 public:
  // Whether the remote control allows API control.
  virtual bool mayRequestApiControl(std::string& message) = 0;
  virtual bool holdsApiControl() const = 0;
  virtual bool requestApiControl(std::string& message) = 0;
  virtual void releaseApiControl() = 0;
  // Replaces the goal values and/or the goal modes (either may be null) as one unit and refreshes
  // the goal time. Refused without API control.
  virtual bool submitGoal(const AxisQuad<float>* goal, const AxisModeSet* goal_mode,
                          std::string& message) = 0;
  // Throws std::invalid_argument "home_geo_point must be supplied to set armed state" when the
  // estimator has no home point. A vehicle armed only by its default state is armed by the
  // first request ("Vehicle is armed"); one armed by a request or the sticks is already armed.
  virtual bool armVehicle(std::string& message) = 0;
  virtual bool disarmVehicle(std::string& message) = 0;
  // Ends a landing: with API control, a world-velocity descent asked on z and every velocity
  // below the landed threshold (the vehicle stands on the ground), the goal becomes the idle one
  // of an API arm and counts as a submitted goal, so the motors spool down and the landing
  // detector reports landed. With the descent asked but the vehicle not yet still, the idling
  // waits until it stands still, as long as the descent stays asked and no other goal comes.
  // Otherwise nothing changes. True when the motors were idled at once.
  virtual bool idleOnGround() = 0;
  // A command that sends goals begins or ends. Once the last one ended, the hover that follows
  // its silence is what was asked, not a lost call, and is not reported as one.
  virtual void setCommandRunning(bool running) = 0;
  virtual VehicleStateType getVehicleState() const = 0;
  virtual bool isLanded() const = 0;
  virtual const StateSource& getStateEstimator() const = 0;
  virtual qalt::GeoPoint getHomeGeoPoint() const = 0;
  virtual qalt::GeoPoint getGeoPoint() const = 0;
};

}  // namespace simple_flight
