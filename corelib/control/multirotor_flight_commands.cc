// The flight commands that do not follow a path of their own: take-off, landing, going home,
// hovering, turning and the move-by family.

#include <cmath>
#include <limits>

#include "corelib/control/flight_angles.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;

// Every commanded move flies at this speed when the caller gives none.
constexpr float kDefaultMoveSpeed = 0.5f;
// Both users of this period, the yaw turn and the forward-only heading, hold their angles in
// degrees. Angles in radians must not be wrapped with it.
constexpr float kWrapPeriodDegrees = 360;

// Heading of an orientation in degrees, in the form the yaw turn reads it.
float headingDegrees(const Quatf& q) {
  const float w = q.w();
  const float x = q.x();
  const float y = q.y();
  const float z = q.z();
  // For a unit quaternion the second argument equals 1 - 2(y² + z²), the cosine part of the yaw,
  // so a quaternion that is not normalised skews the result. A quarter turn about z has w = z =
  // 0.7071, which gives atan2(1, 0), or 90 degrees. The result lies between -180 and 180.
  return std::atan2(2.0f * (x * y + w * z), 2.0f * (w * w + x * x) - 1.0f) * 180.0f / kPiFloat;
}

// (vx, vy) turned from the body frame by the heading of `orientation`.
void turnByHeading(const Quatf& orientation, float& vx, float& vy) {
  // Roll and pitch of the orientation play no part, so a tilted vehicle still gets a level
  // velocity. At a yaw of 90 degrees, (1, 0) becomes (0, 1): straight ahead turns into east.
  const float yaw = yawRadians(orientation);
  const float x = std::cos(yaw) * vx - std::sin(yaw) * vy;
  const float y = std::sin(yaw) * vx + std::cos(yaw) * vy;
  // Both results are worked out before either is stored, because the formula for y still needs the
  // old vx.
  vx = x;
  vy = y;
}

}  // namespace

// ---- Take-off, landing, home, hover ----

bool MultirotorApiBase::takeoff(float timeout_sec) {
  // The argument is checked before the SingleTaskCall is made, so a check that throws leaves that
  // step undone. The other commands keep the same order.
  requireFinite("takeoff", "timeout_sec", timeout_sec);
  SingleTaskCall lock(this);

  // One snapshot serves both the speed test and the start position, so the two belong to the same
  // moment.
  const BodyKinematics kinematics = getKinematicsEstimated();
  const float speed = kinematics.linear_velocity.norm();
  // The norm covers all three axes, so sideways drift refuses the take-off just as climbing or
  // sinking does.
  if (speed > still_speed_) {
    throw VehicleMoveException(formatString(
        "Cannot perform takeoff because vehicle is already moving with velocity %f m/s", speed));
  }
  const Vec3f& start = kinematics.position;
  // x and y come from the snapshot, so the target lies on the vertical line through the start.
  // While moveToPosition is the refusing version, its exception passes through here, after the
  // speed test.
  return moveToPosition(start.x(), start.y(), start.z() + getTakeoffHeight(), kDefaultMoveSpeed,
                        timeout_sec, DrivetrainKind::FreeDirection, YawTarget(), -1, 1);
}

// Landing is judged from vertical speed alone; no ground height or contact is read. Unlike the
// timed moves, there is no early return for a zero timeout.
bool MultirotorApiBase::land(float timeout_sec) {
  requireFinite("land", "timeout_sec", timeout_sec);
  SingleTaskCall lock(this);

  // The vehicle counts as down once it is held still against the descent it is told to make at
  // eleven consecutive checks. A climbing vehicle is still in the air, however little it
  // descends.
  int settle_count = 0;
  const Waiter waiter = waitUntilTrue(
      [&] {
        // The descent is commanded before the speed is read, so a low reading means that something
        // is holding the vehicle up against it. z points down, so a positive speed is a descent.
        checkedCommandVelocity(0, 0, descent_speed_, YawTarget());
        if (std::abs(getVelocity().z()) <= still_speed_) {
          // The count goes up before it is compared: the tenth still reading gives 10 > 10 and
          // goes on, the eleventh gives 11 > 10 and ends the wait. The long run matters because a
          // hovering vehicle also reads as still until its descent builds up.
          if (++settle_count > 10) {
            return true;
          }
        } else {
          // A single moving reading discards the whole run, so ten still checks followed by one
          // bump need eleven new ones.
          settle_count = 0;
        }
        checkedCommandVelocity(0, 0, descent_speed_, YawTarget());
        return false;
      },
      timeout_sec);
  return waiter.isComplete();
}

// Home is the origin of the position frame, not a remembered take-off point. The target height is
// zero as well, and the move goes through moveToPosition, so it refuses whenever that does.
bool MultirotorApiBase::goHome(float timeout_sec) {
  requireFinite("goHome", "timeout_sec", timeout_sec);
  SingleTaskCall lock(this);
  return moveToPosition(0, 0, 0, kDefaultMoveSpeed, timeout_sec, DrivetrainKind::FreeDirection,
                        YawTarget(), -1, 1);
}

// The height is read once, at the call, and is all that is handed on: no x or y is held here. The
// largest float serves as a timeout that in practice does not run out.
bool MultirotorApiBase::hover() {
  SingleTaskCall lock(this);
  return moveToZ(getPosition().z(), kDefaultMoveSpeed, std::numeric_limits<float>::max(),
                 YawTarget(), 1.0f, 0.0f);
}

// ---- Turning ----

bool MultirotorApiBase::rotateToYaw(float yaw, float timeout_sec, float margin) {
  requireFinite("rotateToYaw", "yaw", yaw);
  requireFinite("rotateToYaw", "timeout_sec", timeout_sec);
  requireFinite("rotateToYaw", "margin", margin);
  SingleTaskCall lock(this);
  // With no time to turn, the call reports success without sending a command. This comes after the
  // SingleTaskCall, so even such a call passes through it.
  if (timeout_sec <= 0) {
    return true;
  }

  // The position is taken once and sent with every command, so drift during the turn is pulled
  // back to where it began.
  const Vec3f start = getPosition();
  const float target = wrapAngle(yaw, kWrapPeriodDegrees);
  const Waiter waiter = waitUntilTrue(
      [&] {
        const float current = headingDegrees(getOrientation());
        if (std::abs(current - target) <= margin) {
          // On target: stop turning and wait until the turn has died down.
          checkedCommandPosition(start, YawTarget(true, 0));
          // Being inside the margin is not enough, since a fast turn would carry on past it. If
          // the vehicle does leave the margin, the next check commands the absolute yaw again.
          return std::abs(getKinematicsEstimated().angular_velocity.z()) <= still_yaw_rate_;
        }
        checkedCommandPosition(start, YawTarget(false, target));
        return false;
      },
      timeout_sec);
  return waiter.isComplete();
}

// The vehicle turns on the spot: the starting position is repeated with the yaw rate for the whole
// duration. There is no target angle, so the final heading follows from rate and time, for example
// 30 degrees per second for 3 s gives about 90 degrees.
bool MultirotorApiBase::rotateByYawRate(float yaw_rate, float duration) {
  requireFinite("rotateByYawRate", "yaw_rate", yaw_rate);
  requireFinite("rotateByYawRate", "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  const Vec3f start = getPosition();
  return commandForDuration(duration, [&] {
    checkedCommandPosition(start, YawTarget(true, yaw_rate));
  });
}

// ---- Move-by family ----

YawTarget MultirotorApiBase::adjustYaw(const Vec3f& heading, DrivetrainKind drivetrain,
                                       const YawTarget& yaw) const {
  // A yaw rate has no direction to be offset from, so it passes through unchanged even with
  // ForwardOnly.
  if (drivetrain != DrivetrainKind::ForwardOnly || yaw.is_rate) {
    return yaw;
  }
  // The speed (m/s) is compared with the distance tolerance (m) as it stands.
  if (heading.norm() > getDistanceTolerance()) {
    // A velocity of (0, 2) travels at 90 degrees; with a yaw of 30 the sum handed to wrapAngle is
    // 120. A yaw of 0 points the nose along the path.
    const float travel = std::atan2(heading.y(), heading.x()) * 180.0f / kPiFloat;
    return YawTarget(false, wrapAngle(travel + yaw.yaw_or_rate, kWrapPeriodDegrees));
  }
  // Near zero speed the direction of travel is mostly noise, so the heading is held and the
  // requested offset is dropped.
  return YawTarget(true, 0);
}

bool MultirotorApiBase::moveByVelocityBodyFrame(float vx, float vy, float vz, float duration,
                                                DrivetrainKind drivetrain, const YawTarget& yaw) {
  const char* name = "moveByVelocityBodyFrame";
  requireFinite(name, "vx", vx);
  requireFinite(name, "vy", vy);
  requireFinite(name, "vz", vz);
  requireFinite(name, "duration", duration);
  requireFinite(name, yaw);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // The heading is read once, so the course stays fixed in the world frame even if the vehicle
  // yaws during the move. This must come before adjustYaw, which needs the travel direction in the
  // world frame; vz is not turned.
  turnByHeading(getKinematicsEstimated().orientation, vx, vy);
  const YawTarget adjusted = adjustYaw(Vec3f(vx, vy, 0), drivetrain, yaw);
  return commandForDuration(duration, [&] {
    checkedCommandVelocity(vx, vy, vz, adjusted);
  });
}

bool MultirotorApiBase::moveByVelocityZBodyFrame(float vx, float vy, float z, float duration,
                                                 DrivetrainKind drivetrain, const YawTarget& yaw) {
  const char* name = "moveByVelocityZBodyFrame";
  requireFinite(name, "vx", vx);
  requireFinite(name, "vy", vy);
  requireFinite(name, "z", z);
  requireFinite(name, "duration", duration);
  requireFinite(name, yaw);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // Just the horizontal part is turned; z is a height to hold, not a speed, and goes on as given.
  turnByHeading(getKinematicsEstimated().orientation, vx, vy);
  const YawTarget adjusted = adjustYaw(Vec3f(vx, vy, 0), drivetrain, yaw);
  return commandForDuration(duration, [&] {
    checkedCommandVelocityZ(vx, vy, z, adjusted);
  });
}

bool MultirotorApiBase::moveByVelocity(float vx, float vy, float vz, float duration,
                                       DrivetrainKind drivetrain, const YawTarget& yaw) {
  const char* name = "moveByVelocity";
  requireFinite(name, "vx", vx);
  requireFinite(name, "vy", vy);
  requireFinite(name, "vz", vz);
  requireFinite(name, "duration", duration);
  requireFinite(name, yaw);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // The velocity is used as given, without turning it by the heading. Vertical speed is left out
  // of the yaw choice, so a pure climb with ForwardOnly and an absolute yaw holds the heading.
  const YawTarget adjusted = adjustYaw(Vec3f(vx, vy, 0), drivetrain, yaw);
  return commandForDuration(duration, [&] {
    checkedCommandVelocity(vx, vy, vz, adjusted);
  });
}

bool MultirotorApiBase::moveByVelocityZ(float vx, float vy, float z, float duration,
                                        DrivetrainKind drivetrain, const YawTarget& yaw) {
  const char* name = "moveByVelocityZ";
  requireFinite(name, "vx", vx);
  requireFinite(name, "vy", vy);
  requireFinite(name, "z", z);
  requireFinite(name, "duration", duration);
  requireFinite(name, yaw);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // The yaw is settled once, before the loop, since vx and vy stay constant for the whole move.
  const YawTarget adjusted = adjustYaw(Vec3f(vx, vy, 0), drivetrain, yaw);
  return commandForDuration(duration, [&] {
    checkedCommandVelocityZ(vx, vy, z, adjusted);
  });
}

bool MultirotorApiBase::moveByMotorPWMs(float front_right_pwm, float rear_left_pwm,
                                        float front_left_pwm, float rear_right_pwm,
                                        float duration) {
  const char* name = "moveByMotorPWMs";
  requireFinite(name, "front_right_pwm", front_right_pwm);
  requireFinite(name, "rear_left_pwm", rear_left_pwm);
  requireFinite(name, "front_left_pwm", front_left_pwm);
  requireFinite(name, "rear_right_pwm", rear_right_pwm);
  requireFinite(name, "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // The four values keep the parameter order, front right, rear left, front left, rear right;
  // swapping two would drive the wrong motors. They go directly to commandMotorPWMs, not through a
  // checkedCommand method.
  return commandForDuration(duration, [&] {
    commandMotorPWMs(front_right_pwm, rear_left_pwm, front_left_pwm, rear_right_pwm);
  });
}

bool MultirotorApiBase::moveByRollPitchYawZ(float roll, float pitch, float yaw, float z,
                                            float duration) {
  const char* name = "moveByRollPitchYawZ";
  requireFinite(name, "roll", roll);
  requireFinite(name, "pitch", pitch);
  requireFinite(name, "yaw", yaw);
  requireFinite(name, "z", z);
  requireFinite(name, "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // The yaw goes on exactly as given: the attitude commands take no drivetrain, so neither
  // adjustYaw nor wrapping applies.
  return commandForDuration(duration, [&] {
    checkedCommandRollPitchYawZ(roll, pitch, yaw, z);
  });
}

// Throttle replaces the height target, so no z is passed on and the climb or descent follows from
// the throttle and tilt.
bool MultirotorApiBase::moveByRollPitchYawThrottle(float roll, float pitch, float yaw,
                                                   float throttle, float duration) {
  const char* name = "moveByRollPitchYawThrottle";
  requireFinite(name, "roll", roll);
  requireFinite(name, "pitch", pitch);
  requireFinite(name, "yaw", yaw);
  requireFinite(name, "throttle", throttle);
  requireFinite(name, "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  return commandForDuration(duration, [&] {
    checkedCommandRollPitchYawThrottle(roll, pitch, yaw, throttle);
  });
}

bool MultirotorApiBase::moveByRollPitchYawrateThrottle(float roll, float pitch, float yaw_rate,
                                                       float throttle, float duration) {
  const char* name = "moveByRollPitchYawrateThrottle";
  requireFinite(name, "roll", roll);
  requireFinite(name, "pitch", pitch);
  requireFinite(name, "yaw_rate", yaw_rate);
  requireFinite(name, "throttle", throttle);
  requireFinite(name, "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // The third value is a turning rate here, so a value of 0 asks for no turning rather than for a
  // heading of north.
  return commandForDuration(duration, [&] {
    checkedCommandRollPitchYawrateThrottle(roll, pitch, yaw_rate, throttle);
  });
}

bool MultirotorApiBase::moveByRollPitchYawrateZ(float roll, float pitch, float yaw_rate, float z,
                                                float duration) {
  const char* name = "moveByRollPitchYawrateZ";
  requireFinite(name, "roll", roll);
  requireFinite(name, "pitch", pitch);
  requireFinite(name, "yaw_rate", yaw_rate);
  requireFinite(name, "z", z);
  requireFinite(name, "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // Roll and pitch are angles while yaw is a rate; z is the height target sent with them.
  return commandForDuration(duration, [&] {
    checkedCommandRollPitchYawrateZ(roll, pitch, yaw_rate, z);
  });
}

bool MultirotorApiBase::moveByAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate,
                                          float z, float duration) {
  const char* name = "moveByAngleRatesZ";
  requireFinite(name, "roll_rate", roll_rate);
  requireFinite(name, "pitch_rate", pitch_rate);
  requireFinite(name, "yaw_rate", yaw_rate);
  requireFinite(name, "z", z);
  requireFinite(name, "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // All three are rates, so the requested tilt adds up over time: a roll rate of 10 per second
  // held for 2 s asks for 20. Duration therefore shapes the final attitude, not just the distance
  // flown.
  return commandForDuration(duration, [&] {
    checkedCommandAngleRatesZ(roll_rate, pitch_rate, yaw_rate, z);
  });
}

bool MultirotorApiBase::moveByAngleRatesThrottle(float roll_rate, float pitch_rate, float yaw_rate,
                                                 float throttle, float duration) {
  const char* name = "moveByAngleRatesThrottle";
  requireFinite(name, "roll_rate", roll_rate);
  requireFinite(name, "pitch_rate", pitch_rate);
  requireFinite(name, "yaw_rate", yaw_rate);
  requireFinite(name, "throttle", throttle);
  requireFinite(name, "duration", duration);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }
  // Neither an attitude nor a height is given as a target here, so the end state depends on the
  // starting attitude and on how long the command lasts.
  return commandForDuration(duration, [&] {
    checkedCommandAngleRatesWithThrottle(roll_rate, pitch_rate, yaw_rate, throttle);
  });
}

}  // namespace qalt
