// Path following: a carrot-chasing follower that, once per control period, commands a velocity
// towards a point a lookahead distance ahead of the vehicle's progress along the path; and the
// one-point moves built on it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "corelib/control/flight_debug_log.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/control/path_track.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

// Automatic lookahead: this many control periods of flight at the path speed, fewer when the
// lookahead adapts to the sideways error.
constexpr float kLookaheadPeriods = 40;
constexpr float kAdaptiveLookaheadPeriods = 30;
// Target and progress point this close on every axis: the end of the path has been reached.
constexpr float kReachedEpsilon = 1e-5f;
// Periods in a row with a growing sideways error after which control counts as lost.
constexpr float kMaxErrorGrowthPeriods = 100000;

bool reachedOnEveryAxis(const Vec3f& offset) {
  return std::abs(offset.x()) <= kReachedEpsilon && std::abs(offset.y()) <= kReachedEpsilon &&
         std::abs(offset.z()) <= kReachedEpsilon;
}

// The base's finite-value check, handed in by the member functions that may name it.
using FiniteCheck = void (*)(const char* command, const char* argument, float value);

// Non-finite values are refused before the guard is entered, so a bad call leaves a running
// command alone. A NaN lookahead asks for the automatic one, as a negative lookahead does. A
// negative velocity would fly away from the path, so it is refused too.
void checkFollowerArguments(FiniteCheck require_finite, const char* command, float velocity,
                            float timeout_sec, const YawTarget& yaw, float lookahead,
                            float adaptive_lookahead) {
  require_finite(command, "velocity", velocity);
  require_finite(command, "timeout_sec", timeout_sec);
  require_finite(command, "yaw_or_rate", yaw.yaw_or_rate);
  require_finite(command, "adaptive_lookahead", adaptive_lookahead);
  if (std::isinf(lookahead)) {
    require_finite(command, "lookahead", lookahead);
  }
  if (velocity < 0) {
    throw std::invalid_argument(
        formatString("%s: velocity must not be negative, got %f", command, velocity));
  }
}

}  // namespace

// ---- Lookahead ----

float MultirotorApiBase::computeLookahead(float velocity, float adaptive_lookahead,
                                          float multiplier_a, float multiplier_b) const {
  const float multiplier = adaptive_lookahead > 0 ? multiplier_b : multiplier_a;
  return std::max(1.5f * getDistanceTolerance(), getControlPeriod() * velocity * multiplier);
}

// ---- The follower ----

bool MultirotorApiBase::moveOnPath(const std::vector<Vec3f>& path, float velocity,
                                   float timeout_sec, DrivetrainKind drivetrain,
                                   const YawTarget& yaw, float lookahead,
                                   float adaptive_lookahead) {
  checkFollowerArguments(&requireFinite, "moveOnPath", velocity, timeout_sec, yaw, lookahead,
                         adaptive_lookahead);
  // A non-finite point would put the carrot at NaN: refused with the follower's own text, but
  // before anything flies.
  for (const Vec3f& point : path) {
    if (!point.allFinite()) {
      throw std::invalid_argument(std::string("dest vector cannot have NaN: ") +
                                  formatString("[%f, %f, %f]", point.x(), point.y(), point.z()));
    }
  }
  SingleTaskCall lock(this);

  if (path.empty()) {
    logMessage("moveOnPath terminated because path has no points", -1);
    return true;
  }
  if (drivetrain == DrivetrainKind::ForwardOnly && yaw.is_rate) {
    throw std::invalid_argument("Yaw cannot be specified as rate if drivetrain is ForwardOnly");
  }

  const float min_lookahead = getControlPeriod() * velocity;
  if (lookahead == 0) {
    throw std::invalid_argument("lookahead distance cannot be 0");
  }
  if (lookahead > 0) {
    if (min_lookahead > lookahead) {
      throw std::invalid_argument(
          formatString("lookahead value %f is too small for velocity %f. It must be at least %f",
                       lookahead, velocity, min_lookahead));
    }
    if (getDistanceTolerance() > lookahead) {
      throw std::invalid_argument(
          formatString("lookahead value %f is smaller than drone's distance accuracy %f.",
                       lookahead, getDistanceTolerance()));
    }
  } else {
    lookahead = computeLookahead(velocity, adaptive_lookahead, kLookaheadPeriods,
                                 kAdaptiveLookaheadPeriods);
    if (flightDebugEnabled()) {
      logFlightDebug(
          formatString("lookahead = %f, adaptive_lookahead = %f", lookahead, adaptive_lookahead));
    }
  }

  const PathTrack track(getKinematicsEstimated().position, path, velocity);

  // Fast paths brake for the end: within the braking distance of it the speed drops.
  const MoveLimits& limits = getMoveLimits();
  float braking_dist = 0;
  if (velocity > limits.braking_speed) {
    braking_dist = std::min(velocity * limits.braking_factor, limits.braking_distance_max);
    braking_dist = std::max(braking_dist, limits.braking_distance_min);
  }

  // A path whose last leg climbs or descends ends at a height the vehicle must reach: level with
  // it within the tolerance is not yet there.
  bool ends_in_height_change = false;
  for (auto leg = track.segments().rbegin(); leg != track.segments().rend(); ++leg) {
    if (leg->length > 0) {
      ends_in_height_change = std::abs(leg->offset.z()) > getDistanceTolerance();
      break;
    }
  }

  // One period's command: a velocity towards `dest` at `speed`, slower when the carrot is nearer
  // than a period's flight, none within the distance tolerance, and no climb once level with it.
  // On the end of a climb or descent the vertical part steers on to the end's height instead,
  // slowing as for a near carrot, so the vehicle does not stall at the tolerance's edge.
  const auto steer_to_path_point = [&](const Vec3f& dest, float speed, bool on_end) {
    if (dest.hasNaN()) {
      throw std::invalid_argument(std::string("dest vector cannot have NaN: ") +
                                  formatString("[%f, %f, %f]", dest.x(), dest.y(), dest.z()));
    }
    const float expected_dist = getControlPeriod() * speed;
    const Vec3f cur = getPosition();
    const Vec3f cur_dest = dest - cur;
    const float cur_dest_norm = cur_dest.norm();
    const YawTarget yaw_target = adjustYaw(cur_dest, drivetrain, yaw);

    Vec3f velocity_vect = Vec3f::Zero();
    if (getDistanceTolerance() <= cur_dest_norm) {
      if (cur_dest_norm < expected_dist) {
        if (flightDebugEnabled()) {
          logFlightDebug(formatString("Too close dest: cur_dest_norm=%f, expected_dist=%f",
                                      cur_dest_norm, expected_dist));
        }
        speed = cur_dest_norm / getControlPeriod();
      }
      velocity_vect = cur_dest / cur_dest_norm * speed;
    }
    const float dz = cur_dest.z();
    if (on_end && ends_in_height_change) {
      if (cur_dest_norm < getDistanceTolerance() && dz != 0) {
        velocity_vect.z() = dz / std::max(std::abs(dz), expected_dist) * speed;
      }
    } else if (std::abs(dz) <= getDistanceTolerance()) {
      velocity_vect.z() = 0;
    }
    checkedCommandVelocity(velocity_vect.x(), velocity_vect.y(), velocity_vect.z(), yaw_target);
  };

  PathPosition current = track.begin();
  Waiter waiter(getControlPeriod(), timeout_sec, &cancel_flag_);
  PathPosition target;
  track.advanceAlongPath(current, lookahead, target);

  float progress = 0;
  float lookahead_error = 0;
  float error_growth_count = 0;
  bool steered = false;
  while (true) {
    if (waiter.hasTimedOut()) {
      return false;
    }
    // The carrot sits on the end and the vehicle made no headway: the end was reached (the
    // waiter completed), or the vehicle came to a stop, which counts as arrival within the
    // distance tolerance of the end, or the path was shorter than the lookahead and nothing
    // was flown.
    if (track.isFinalSegment(target.segment) && progress <= 0) {
      return waiter.isComplete() ||
             (steered && (getPosition() - track.points().back()).norm() <= getDistanceTolerance());
    }

    float speed = track.segments()[target.segment].speed;
    if (speed > limits.fast_speed && braking_dist >= track.remaining(current)) {
      speed = limits.braking_speed;
    }
    steer_to_path_point(target.position, speed, track.isFinalSegment(target.segment));
    steered = true;

    if (!waiter.waitNextPeriod()) {
      return false;
    }

    const Vec3f actual_vect = target.position - current.position;
    if (reachedOnEveryAxis(actual_vect)) {
      waiter.complete();
      progress = 0;
      lookahead_error = 0;
      error_growth_count = 0;
    } else {
      const Vec3f actual_rel = getPosition() - current.position;
      const Vec3f actual_dir =
          actual_vect.squaredNorm() == 0 ? actual_vect : Vec3f(actual_vect.normalized());
      progress = actual_dir.dot(actual_rel);
      if (adaptive_lookahead != 0) {
        // The sideways distance from the line to the carrot widens the lookahead.
        const float error = (actual_rel - actual_dir * progress).norm() * adaptive_lookahead;
        if (error > lookahead_error) {
          error_growth_count += 1;
          if (error_growth_count > kMaxErrorGrowthPeriods) {
            throw std::runtime_error(
                "lookahead error is continually increasing so we do not have safe control, "
                "aborting moveOnPath operation");
          }
        } else {
          error_growth_count = 0;
        }
        lookahead_error = error;
      }
    }

    // The progress point never moves backwards.
    if (progress >= 0) {
      const float overshoot = track.advanceAlongPath(current, progress, current);
      if (overshoot != 0 && flightDebugEnabled()) {
        logFlightDebug(formatString("overshoot=%f", overshoot));
      }
    }
    track.advanceAlongPath(current, lookahead + lookahead_error, target);
  }
}

// ---- One-point moves ----

bool MultirotorApiBase::moveToPosition(float x, float y, float z, float velocity, float timeout_sec,
                                       DrivetrainKind drivetrain, const YawTarget& yaw,
                                       float lookahead, float adaptive_lookahead) {
  const char* name = "moveToPosition";
  requireFinite(name, "x", x);
  requireFinite(name, "y", y);
  requireFinite(name, "z", z);
  checkFollowerArguments(&requireFinite, name, velocity, timeout_sec, yaw, lookahead,
                         adaptive_lookahead);
  SingleTaskCall lock(this);
  return moveOnPath({Vec3f(x, y, z)}, velocity, timeout_sec, drivetrain, yaw, lookahead,
                    adaptive_lookahead);
}

bool MultirotorApiBase::moveToZ(float z, float velocity, float timeout_sec, const YawTarget& yaw,
                                float lookahead, float adaptive_lookahead) {
  const char* name = "moveToZ";
  requireFinite(name, "z", z);
  checkFollowerArguments(&requireFinite, name, velocity, timeout_sec, yaw, lookahead,
                         adaptive_lookahead);
  SingleTaskCall lock(this);
  const Vec3f cur = getPosition();
  return moveOnPath({Vec3f(cur.x(), cur.y(), z)}, velocity, timeout_sec,
                    DrivetrainKind::FreeDirection, yaw, lookahead, adaptive_lookahead);
}

bool MultirotorApiBase::moveToGPS(float latitude, float longitude, float altitude, float velocity,
                                  float timeout_sec, DrivetrainKind drivetrain,
                                  const YawTarget& yaw, float lookahead, float adaptive_lookahead) {
  const char* name = "moveToGPS";
  requireFinite(name, "latitude", latitude);
  requireFinite(name, "longitude", longitude);
  requireFinite(name, "altitude", altitude);
  checkFollowerArguments(&requireFinite, name, velocity, timeout_sec, yaw, lookahead,
                         adaptive_lookahead);
  SingleTaskCall lock(this);

  const GeoPoint home = getHomeGeoPoint();
  // Without a home point there is no local frame: the path is where the vehicle stands, which
  // ends the follower at once as a path shorter than its lookahead.
  Vec3f target = getPosition();
  if (!std::isnan(home.latitude) && !std::isnan(home.longitude) && !std::isnan(home.altitude)) {
    target = geoPointToNed(GeoPoint(latitude, longitude, altitude), home);
  }
  return moveOnPath({target}, velocity, timeout_sec, drivetrain, yaw, lookahead,
                    adaptive_lookahead);
}

}  // namespace qalt
