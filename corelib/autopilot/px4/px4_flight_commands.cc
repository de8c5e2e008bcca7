// The PX4 connector's flight commands: the firmware commands the base's moves send every
// control period, and the commands PX4 runs itself (arming, takeoff, landing, return home,
// hover, move to a position).

#include <chrono>
#include <cmath>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

namespace {
constexpr float kDegPerRad = 57.29578f;
// Added to the height controller's output in heightThrust, so a controller output of zero still
// commands a thrust of 0.21 rather than none.
constexpr float kHoverThrust = 0.21f;
constexpr int kAckWaitMs = 10000;
// Milliseconds for one parameter read or write, not for a whole batch. The three reads and one
// write in moveToPosition can take about 4 s before the first position target goes out.
constexpr int kParameterWaitMs = 1000;
}  // namespace

void MavLinkMultirotorApi::onTaskStart() {
  connectedVehicle()->requestControl();
}

float MavLinkMultirotorApi::yawValue(const YawTarget& yaw) {
  // Degrees to radians, for a heading and for a turn rate alike: 90 becomes about 1.5708. The
  // value alone doesn't say which it is, so callers pass !yaw.is_rate next to it.
  return yaw.yaw_or_rate * 0.017453294f;
}

// ---------------------------------------------------------------- firmware commands

float MavLinkMultirotorApi::heightThrust(float z) {
  // Held over both the target check and the controller step, so that two callers cannot restart
  // and step height_pid_ in between each other.
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  // Height is the negative of z here, for the target as for the measurement below. With z = -5 and
  // local_z = -4 the controller aims for 5 and is given 4.
  const float target = -z;
  // A NaN target compares equal, as a repeated one does.
  if (target != last_height_target_ && !(std::isnan(target) && std::isnan(last_height_target_))) {
    // Restarts only when the target changes. The moves repeat their command every control period,
    // and a restart on each call would keep the controller from ever running on from one period to
    // the next.
    height_pid_.restart(target, 0.05f, 0.005f, 0.09f);
    last_height_target_ = target;
  }
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
  return height_pid_.control(-peer->stateSnapshot().local_z) + kHoverThrust;
}

void MavLinkMultirotorApi::commandMotorPWMs(float, float, float, float) {
  not_implemented_.log("Not Implemented: commandMotorPWMs");
}

// The base speaks radians and rad/s; the attitude setpoint takes degrees.
void MavLinkMultirotorApi::commandRollPitchYawrateThrottle(float roll, float pitch, float yaw_rate,
                                                           float throttle) {
  // The first three arguments are angles and the next three are rates. Yaw is steered by rate
  // here, so its angle stays 0 and the rate takes the sixth place; a yaw_rate of 0.1 rad/s goes
  // out as about 5.73 deg/s.
  connectedVehicle()->sendAttitudeTarget(roll * kDegPerRad, pitch * kDegPerRad, 0, 0, 0,
                                         yaw_rate * kDegPerRad, throttle);
}

void MavLinkMultirotorApi::commandRollPitchYawZ(float roll, float pitch, float yaw, float z) {
  const float thrust = heightThrust(z);
  connectedVehicle()->sendAttitudeTarget(roll * kDegPerRad, pitch * kDegPerRad, yaw * kDegPerRad, 0,
                                         0, 0, thrust);
}

void MavLinkMultirotorApi::commandRollPitchYawThrottle(float roll, float pitch, float yaw,
                                                       float throttle) {
  connectedVehicle()->sendAttitudeTarget(roll * kDegPerRad, pitch * kDegPerRad, yaw * kDegPerRad, 0,
                                         0, 0, throttle);
}

void MavLinkMultirotorApi::commandRollPitchYawrateZ(float roll, float pitch, float yaw_rate,
                                                    float z) {
  const float thrust = heightThrust(z);
  connectedVehicle()->sendAttitudeTarget(roll * kDegPerRad, pitch * kDegPerRad, 0, 0, 0,
                                         yaw_rate * kDegPerRad, thrust);
}

void MavLinkMultirotorApi::commandAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate,
                                              float z) {
  const float thrust = heightThrust(z);
  // Pure rate control: the three angles stay 0, and thrust comes from the height controller
  // instead of the caller.
  connectedVehicle()->sendAttitudeTarget(0, 0, 0, roll_rate * kDegPerRad, pitch_rate * kDegPerRad,
                                         yaw_rate * kDegPerRad, thrust);
}

void MavLinkMultirotorApi::commandAngleRatesWithThrottle(float roll_rate, float pitch_rate,
                                                         float yaw_rate, float throttle) {
  connectedVehicle()->sendAttitudeTarget(0, 0, 0, roll_rate * kDegPerRad, pitch_rate * kDegPerRad,
                                         yaw_rate * kDegPerRad, throttle);
}

void MavLinkMultirotorApi::commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) {
  // The fourth argument tells the receiver how to read the fifth: true for a heading, false for a
  // turn rate.
  connectedVehicle()->sendLocalVelocityTarget(vx, vy, vz, !yaw.is_rate, yawValue(yaw));
}

void MavLinkMultirotorApi::commandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) {
  connectedVehicle()->sendLocalVelocityHoldZ(vx, vy, z, !yaw.is_rate, yawValue(yaw));
}

void MavLinkMultirotorApi::commandPosition(float x, float y, float z, const YawTarget& yaw) {
  connectedVehicle()->sendLocalPositionTarget(x, y, z, !yaw.is_rate, yawValue(yaw));
}

// ---------------------------------------------------------------- safety waits

void MavLinkMultirotorApi::waitForHomeLocation(float timeout_sec) {
  // Checked before the wait, so that a vehicle with a known home adds no status message.
  if (cachedState().home_valid) {
    return;
  }
  addStatusMessage("Waiting for valid GPS home location...");
  const Waiter waiter = waitUntilTrue(
      [this] {
        return cachedState().home_valid;
      },
      timeout_sec);
  if (!waiter.isComplete()) {
    throw VehicleMoveException("Vehicle does not have a valid GPS home location");
  }
}

void MavLinkMultirotorApi::waitForStableGround(float timeout_sec) {
  // handleMavMessage renews this variance from local position messages, and only while the vehicle
  // reports itself landed. In the air it keeps its last value.
  if (ground_variance_ <= ground_variance_threshold_) {
    return;
  }
  addStatusMessage("Waiting for z-position to stabilize...");
  const Waiter waiter = waitUntilTrue(
      [this] {
        return ground_variance_ <= ground_variance_threshold_;
      },
      timeout_sec);
  if (!waiter.isComplete()) {
    throw VehicleMoveException(
        formatString("Ground is not stable, variance is %f", ground_variance_.load()));
  }
}

// ---------------------------------------------------------------- commands PX4 runs

bool MavLinkMultirotorApi::armDisarm(bool arm) {
  SingleCall lock(this);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
  // Only arming waits for home and steady ground, and those waits throw when they fail. Disarming
  // goes straight to the command.
  if (arm) {
    waitForHomeLocation(10);
    waitForStableGround(10);
  }
  bool accepted = false;
  // No answer within 10 s and a refusal both end in false, so the caller cannot tell them apart.
  if (!peer->setArmed(arm).wait(kAckWaitMs, &accepted)) {
    return false;
  }
  return accepted;
}

// Each stage gets the full timeout_sec: home, ground, acknowledgement and climb. With 20 s the
// call can last about 80 s.
bool MavLinkMultirotorApi::takeoff(float timeout_sec) {
  requireFinite("takeoff", "timeout_sec", timeout_sec);
  SingleCall lock(this);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
  waitForHomeLocation(timeout_sec);
  waitForStableGround(timeout_sec);
  // Taken relative to the present position and fixed once, so that the command and the altitude
  // wait below use the same target.
  const float z = getPosition().z() + getTakeoffHeight();
  bool accepted = false;
  if (!peer->commandTakeoff(z, 0, cachedState().yaw)
           .wait(static_cast<int>(timeout_sec * 1000), &accepted)) {
    throw VehicleMoveException("TakeOff command - timeout waiting for response");
  }
  if (!accepted) {
    throw VehicleMoveException("TakeOff command rejected by drone");
  }
  // With a timeout of zero or less, an accepted command counts as success without waiting for the
  // climb.
  if (timeout_sec > 0) {
    return waitUntilAltitude(timeout_sec, z, getDistanceTolerance());
  }
  return true;
}

bool MavLinkMultirotorApi::land(float timeout_sec) {
  requireFinite("land", "timeout_sec", timeout_sec);
  SingleCall lock(this);
  refreshVehicleState();
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
  // One copy supplies the home check and the landing coordinates, so they belong to the same
  // moment even if telemetry arrives in between.
  const dadizuradu::MavLinkVehicleState state = cachedState();
  if (!state.home_valid) {
    throw VehicleMoveException(
        "Cannot land safely with out a home position that tells us the home altitude.  Could "
        "fix this if we hook up a distance to ground sensor...");
  }
  bool accepted = false;
  // Lands at the present latitude and longitude, but with the altitude of home as ground level,
  // which is why a valid home is required above.
  if (!peer->commandLand(0, state.latitude, state.longitude, state.home_altitude)
           .wait(kAckWaitMs, &accepted)) {
    throw VehicleMoveException("Landing command - timeout waiting for response from drone");
  }
  if (!accepted) {
    throw VehicleMoveException("Landing command rejected by drone");
  }
  // timeout_sec covers only the descent; the acknowledgement had its own 10 s. The method returns
  // true or throws, never false.
  const Waiter waiter = waitUntilTrue(
      [this] {
        return cachedState().landed;
      },
      timeout_sec);
  if (waiter.isComplete()) {
    return true;
  }
  throw VehicleMoveException("Drone hasn't reported a landing state");
}

// Returns once PX4 has answered, not when the vehicle is home; false means the command was
// refused, while silence throws.
bool MavLinkMultirotorApi::goHome(float timeout_sec) {
  requireFinite("goHome", "timeout_sec", timeout_sec);
  SingleCall lock(this);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
  bool accepted = false;
  // Whole seconds: 0.5 s leaves no time for the answer.
  const int wait_ms = static_cast<int>(timeout_sec) * 1000;
  if (!peer->commandReturnToLaunch().wait(wait_ms, &accepted)) {
    throw VehicleMoveException("goHome - timeout waiting for response from drone");
  }
  return accepted;
}

bool MavLinkMultirotorApi::hover() {
  SingleCall lock(this);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
  dadizuradu::AsyncResult<bool> answer = peer->commandLoiter();
  // The answer stays pending between the slices, so a late acknowledgement still counts.
  bool accepted = false;
  while (!cancelFlag()) {
    // Slices of 100 ms let a cancel be noticed soon. There is no overall timeout, so without an
    // answer or a cancel the loop goes on.
    if (answer.waitOpen(100, &accepted)) {
      return accepted;
    }
  }
  // Gives up the pending answer only; the loiter command has already been sent.
  answer.cancel();
  return false;
}

bool MavLinkMultirotorApi::moveToPosition(float x, float y, float z, float velocity,
                                          float timeout_sec, DrivetrainKind, const YawTarget& yaw,
                                          float, float) {
  requireFinite("moveToPosition", "x", x);
  requireFinite("moveToPosition", "y", y);
  requireFinite("moveToPosition", "z", z);
  requireFinite("moveToPosition", "velocity", velocity);
  requireFinite("moveToPosition", "timeout_sec", timeout_sec);
  requireFinite("moveToPosition", yaw);
  SingleTaskCall lock(this);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();

  // PX4 flies at its own cruise speed; the asked velocity becomes its limit for this move.
  const char* const names[] = {"MPC_VEL_MANUAL", "MPC_XY_CRUISE", "MPC_XY_VEL_MAX"};
  dadizuradu::MavLinkParameter saved[3];
  // All three are read before anything is written, so a failed read can return with the vehicle's
  // settings untouched.
  for (int i = 0; i < 3; ++i) {
    if (!peer->readParameter(names[i]).wait(kParameterWaitMs, &saved[i])) {
      return false;
    }
  }
  dadizuradu::MavLinkParameter limit;
  limit.name = "MPC_XY_VEL_MAX";
  limit.index = -1;
  limit.value = velocity;
  limit.type = 0;
  bool written = false;
  if (!peer->writeParameter(limit).wait(kParameterWaitMs, &written) || !written) {
    return false;
  }

  // The three parameters go back however the move ends.
  auto restore = [&] {
    bool all = true;
    for (const dadizuradu::MavLinkParameter& parameter : saved) {
      bool ok = false;
      if (!peer->writeParameter(parameter).wait(kParameterWaitMs, &ok) || !ok) {
        all = false;
      }
    }
    return all;
  };
  const Vec3f target(x, y, z);
  const TimePointNs start = getGlobalClock()->nowNanos();
  try {
    while (true) {
      // Tested before the first command, so a vehicle already within tolerance is sent no target.
      // Arrival still returns false if a parameter could not be restored.
      if ((getPosition() - target).norm() <= getDistanceTolerance()) {
        return restore();
      }
      checkedCommandPosition(target, yaw);
      // Tested after the command, so even a timeout of zero sends one target. Time is read from
      // the global clock, as start was.
      if (clockDiffSeconds(*getGlobalClock(), start) >= timeout_sec) {
        restore();
        return false;
      }
      if (!sleepUnlessCancelled(cancelFlag(), getControlPeriod())) {
        restore();
        return false;
      }
    }
  } catch (...) {
    // An exception leaving restore here would replace the one being handled, so it is swallowed
    // and the rethrow below passes on the original.
    try {
      restore();
    } catch (const std::exception&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace qalt
