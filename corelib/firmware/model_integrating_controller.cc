/*
 * Computes three torques and a thrust when the output is read; update does no control work. A read
 * copies the estimated state into a frame with y and z reversed, sorts the goals into reference
 * slots, then evaluates the control law four times for one Runge-Kutta step of the integrals. Each
 * evaluation goes from position errors to a tilt, from angle errors to body rates and from rate
 * errors to torques. Evaluations also move the reference filter and overwrite the raw output, so
 * their number and order matter.
 */
#include "corelib/firmware/model_integrating_controller.h"

#include <algorithm>
#include <cmath>

namespace simple_flight {

namespace {

// Fixed whatever time has really passed, so the integrals keep pace with the clock only at one
// read every 3 ms.
constexpr double kStep = 0.003;  // s, one integration step per read
constexpr double kPi = 3.141592653589793;
constexpr double kTiltLimit = 0.3;  // rad
constexpr double kOutputScale = 0.0125;
constexpr double kMinThrust = 0.35;
constexpr double kMaxThrust = 1.0;

// Working-state slots.
enum Working { kX, kVx, kY, kVy, kZ, kVz, kRoll, kP, kPitch, kQ, kYaw, kR };

double clampTo(double value, double low, double high) {
  return std::max(std::min(value, high), low);
}

}  // namespace

void ModelIntegratingController::setup(const GoalSource* goal_source,
                                       const StateSource* state_estimator) {
  goal_source_ = goal_source;
  state_estimator_ = state_estimator;
}

// Reports the modes recorded by the last getOutput call; before the first one these are the level
// modes.
bool ModelIntegratingController::isLastGoalModeAllDirect() {
  all_direct_ = last_goal_mode_.isAll(AxisGoalMode::Direct);
  return all_direct_;
}

const AxisQuad<float>& ModelIntegratingController::getOutput() {
  const AxisTriple<float> angles = state_estimator_->getAngles();
  const AxisTriple<float> rates = state_estimator_->getAngularVelocity();
  const AxisTriple<float> position = state_estimator_->getPosition();
  const AxisTriple<float> velocity = state_estimator_->getLinearVelocity();
  const double roll = angles[0];
  const double pitch = angles[1];
  const double yaw = angles[2];

  // The order must match the Working slots, which index this array and its copies.
  state_ = {position[0], velocity[0], -position[1], -velocity[1], -position[2], -velocity[2],
            roll,        rates[0],    -pitch,       -rates[1],    yaw,          rates[2]};
  // Attitude noise near zero is treated as zero.
  if (std::abs(roll) <= 1e-4) {
    state_[kRoll] = 0;
  }
  if (std::abs(pitch) <= 1e-5) {
    state_[kPitch] = 0;
  }
  if (std::abs(yaw) <= 1e-4) {
    state_[kYaw] = 0;
  }

  readReferences();

  // Classical Runge-Kutta step of the integral states; the outputs are those of the last stage.
  const Integral x = integral_;
  Integral stage;
  // The four stages differ only in the integrals passed in, since the vehicle state stays fixed.
  // Each stage also pushes a sample into the filter histories, so ten samples span two and a half
  // reads.
  const Integral k1 = evaluate(x);
  for (int i = 0; i < kIntegralCount; ++i) {
    stage[i] = x[i] + kStep / 2 * k1[i];
  }
  const Integral k2 = evaluate(stage);
  for (int i = 0; i < kIntegralCount; ++i) {
    stage[i] = x[i] + kStep / 2 * k2[i];
  }
  const Integral k3 = evaluate(stage);
  for (int i = 0; i < kIntegralCount; ++i) {
    stage[i] = x[i] + kStep * k3[i];
  }
  const Integral k4 = evaluate(stage);
  for (int i = 0; i < kIntegralCount; ++i) {
    integral_[i] = x[i] + kStep * (k1[i] / 6 + k2[i] / 3 + k3[i] / 3 + k4[i] / 6);
  }

  for (unsigned int i = 0; i < 4; ++i) {
    output_[i] = static_cast<float>(raw_output_[i]);
  }
  return output_;
}

// Fills slots by the order in which goals of one mode appear, not by axis number. Position goals
// of 5, 7 and -2 on axes 0, 1 and 3 become P1 = 5 (world y), P2 = 7 (world x) and P3 = -2 (world
// z).
void ModelIntegratingController::readReferences() {
  refs_.fill(kUnsetRef);
  const AxisQuad<float>& goal = goal_source_->getGoalValue();
  const AxisModeSet& modes = goal_source_->getGoalMode();
  int positions = 0;
  int velocities = 0;
  int angles = 0;
  int rates = 0;
  for (unsigned int k = 0; k < 4; ++k) {
    const AxisGoalMode mode = modes[k];
    const double value = goal[k];
    switch (mode) {
      case AxisGoalMode::WorldPosition: {
        static constexpr RefIndex kSlots[] = {P1, P2, P3};
        if (positions == 0) {
          // A position goal that first appears after axis 0 is taken as a height, as when only the
          // throttle axis holds position.
          refs_[k == 0 ? P1 : P3] = value;
        } else if (positions < 3) {
          refs_[kSlots[positions]] = value;
        }
        ++positions;
        break;
      }
      case AxisGoalMode::WorldVelocity: {
        static constexpr RefIndex kSlots[] = {V1, V2, V3};
        if (velocities < 3) {
          refs_[kSlots[velocities]] = value;
        }
        ++velocities;
        break;
      }
      case AxisGoalMode::AngleLevel:
        if (angles == 0) {
          // When yaw is the only axis with an angle goal, it must land in the yaw slot instead of
          // the roll slot.
          refs_[k == 2 ? A3 : A1] = value;
        } else if (angles == 1) {
          // Pitch is reversed in the working frame.
          refs_[A2] = -value;
        } else if (angles == 2) {
          refs_[A3] = value;
        }
        ++angles;
        break;
      case AxisGoalMode::AngleRate: {
        // The first rate goal found goes to yaw, which suits a yaw rate flown beside angle or
        // position goals.
        static constexpr RefIndex kSlots[] = {R3, R1, R2};
        if (rates < 3) {
          refs_[kSlots[rates]] = value;
        }
        ++rates;
        break;
      }
      default:
        break;
    }
    // The flag stays set until the next evaluation takes its snapshot; it starts out true, so the
    // first evaluation takes one too.
    if (mode != last_goal_mode_[k]) {
      mode_changed_ = true;
    }
    last_goal_mode_[k] = mode;
  }
  if (isSet(A3)) {
    held_yaw_ = refs_[A3];
  }
}

// Picks one sample per channel and smooths it. A velocity goal outranks a position goal and works
// through the accumulator; a position goal is used as it is, apart from the sign.
std::array<double, 3> ModelIntegratingController::runReferenceFilter() {
  const std::array<double, 12>& w = working_;
  std::array<double, 3> samples;
  std::array<double, 3> current;

  // x: position along north.
  current[0] = w[kX];
  if (isSet(V2)) {
    accumulator_[0] += 0.004 * (w[kVx] - refs_[V2] - snapshot_[kVx]);
    samples[0] = -w[kX] - accumulator_[0];
  } else if (isSet(P2)) {
    samples[0] = refs_[P2];
  } else {
    samples[0] = current[0];
  }

  // y: the working frame holds -y; without a goal the sample is the plain current y.
  current[1] = -w[kY];
  if (isSet(V1)) {
    accumulator_[1] += 0.0007 * (w[kVy] - refs_[V1] - snapshot_[kVy]);
    samples[1] = accumulator_[1] - w[kY];
  } else if (isSet(P1)) {
    samples[1] = -refs_[P1];
  } else {
    samples[1] = current[1];
  }

  // z: the working frame holds -z (up).
  current[2] = w[kZ];
  if (isSet(V3)) {
    accumulator_[2] -= 0.0005 * (refs_[V3] + w[kVz] + snapshot_[kVz]);
    samples[2] = -(accumulator_[2] + w[kZ]);
  } else if (isSet(P3)) {
    // A goal of -2 m in NED becomes 2 m in the z-up frame.
    samples[2] = -refs_[P3];
  } else {
    samples[2] = current[2];
  }

  // Drops the oldest sample and averages the last ten. Histories start as zeros, so a constant
  // sample of 5 gives 0.5 after one evaluation and 5 after ten.
  for (int ch = 0; ch < 3; ++ch) {
    std::array<double, kHistoryLength>& history = history_[ch];
    std::copy(history.begin() + 1, history.end(), history.begin());
    history.back() = samples[ch];
    double sum = 0;
    for (double sample : history) {
      sum += sample;
    }
    double mean = sum * 0.1;
    const bool out_of_range = ch == 2 ? std::abs(mean) > kRefSetLimit : mean > kRefSetLimit;
    if (out_of_range) {
      mean = current[ch];
    }
    filtered_[ch] = mean;
  }
  return filtered_;
}

ModelIntegratingController::Integral ModelIntegratingController::evaluate(const Integral& x) {
  // Working state: y, z, pitch, pitch rate and yaw reversed.
  working_ = state_;
  working_[kYaw] = -state_[kYaw];
  // Runs in the first stage only, so the other three share this snapshot. The x and y accumulators
  // carry on from their old values.
  if (mode_changed_) {
    snapshot_ = working_;
    accumulator_[2] = 0;
    mode_changed_ = false;
  }
  const std::array<double, 12>& w = working_;
  const double roll = w[kRoll];
  const double pitch = w[kPitch];
  const double yaw = w[kYaw];

  const std::array<double, 3> ref = runReferenceFilter();
  const double yaw_ref = isSet(A3) ? refs_[A3] : -held_yaw_;
  // Euler-angle rates, the kinematic transform taken at zero roll and pitch.
  euler_rates_ = {w[kP], w[kQ], w[kR]};

  // Vertical: desired upward acceleration and the thrust that gives it.
  const double accel_up = -9 * w[kVz] - 21 * (w[kZ] - ref[2]);
  double thrust_n = (accel_up + gravity_) * mass_;
  // The tilt below divides by this force, which is zero when the desired acceleration exactly
  // cancels gravity; the vehicle's weight stands in then.
  if (thrust_n == 0) {
    thrust_n = mass_ * gravity_;
  }

  // Horizontal: desired accelerations rotated by the heading into a tilt.
  const double accel_x = -2 * w[kVx] - 2 * (w[kX] - ref[0]);
  const double accel_y = -2 * w[kVy] - 3 * (w[kY] - ref[1]);
  const double s = std::sin(yaw);
  const double c = std::cos(yaw);
  // Mass over thrust turns an acceleration into a small angle. At yaw 0, at rest and at the right
  // height, an x error of 1 m asks for 2 m/s² and a pitch of 2 / 9.81, about 0.2 rad; 2 m would
  // give 0.41 and is cut to 0.3.
  desired_tilt_[0] =
      clampTo((s * accel_x - c * accel_y) * mass_ / thrust_n, -kTiltLimit, kTiltLimit);
  desired_tilt_[1] =
      clampTo((s * accel_y + c * accel_x) * mass_ / thrust_n, -kTiltLimit, kTiltLimit);

  // An angle goal of exactly 0 leaves the tilt to the translational loop.
  const double roll_ref = isSet(A1) && refs_[A1] != 0 ? refs_[A1] : desired_tilt_[0];
  const double pitch_ref = isSet(A2) && refs_[A2] != 0 ? refs_[A2] : desired_tilt_[1];

  // The integral term enters only here, so it changes the thrust but not the tilt computed above.
  const double force = (accel_up + gravity_) * mass_ + x[6];

  // The working yaw is negated, so -yaw is the estimated heading. Heading 3.0 against reference
  // -3.0 gives 6.0, which wraps to about -0.28, the short way round. One turn is corrected at
  // most.
  double yaw_error = -yaw - yaw_ref;
  if (yaw_error > kPi) {
    yaw_error -= 2 * kPi;
  } else if (yaw_error < -kPi) {
    yaw_error += 2 * kPi;
  }
  const std::array<double, 3> angle_error = {roll - roll_ref, pitch - pitch_ref, yaw_error};

  // Slots 0 to 2 integrate angle errors and are subtracted from the rate references, 3 to 5
  // integrate rate errors and are subtracted from the torques, and 6 is added to the force.
  Integral dx{};
  dx[0] = 0.95 * angle_error[0];
  dx[1] = 0.5 * angle_error[1];
  dx[2] = 0.0004 * angle_error[2];
  dx[6] = 0.5 * accel_up;

  // Rate references through the inverse of the Euler-angle kinematics.
  const double cr = std::cos(roll);
  const double sr = std::sin(roll);
  const double cp = std::cos(pitch);
  kinematic_matrix_ = {{{1, 0, 0}, {0, cr, -sr}, {0, sr / cp, cr / cp}}};
  const auto& m = kinematic_matrix_;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  kinematic_inverse_ = {};
  // The determinant works out to 1 / cos(pitch). If it is zero or NaN the inverse stays all zeros,
  // and the rate references then come from the integrals and any rate goals.
  if (det != 0 && !std::isnan(det)) {
    auto& n = kinematic_inverse_;
    n[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    n[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    n[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    n[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    n[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    n[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    n[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    n[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    n[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  }
  // The gains are negative, so the reference opposes the error: a roll error of 0.1 rad alone asks
  // for -1.675 rad/s before the integral is subtracted.
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    for (int j = 0; j < 3; ++j) {
      sum += kinematic_inverse_[i][j] * attitude_gain_[j] * angle_error[j];
    }
    rate_refs_[i] = sum - x[i];
  }
  // Roll and pitch rate goals of exactly 0 leave the attitude loop in charge, while a yaw rate
  // goal of 0 is obeyed.
  if (isSet(R1) && refs_[R1] != 0) {
    rate_refs_[0] = refs_[R1];
  }
  if (isSet(R2) && refs_[R2] != 0) {
    rate_refs_[1] = refs_[R2];
  }
  if (isSet(R3)) {
    rate_refs_[2] = refs_[R3];
  }

  // Body rates for the rate loop (the relation these gains were tuned with).
  const double p_hat = euler_rates_[0] - sr * yaw;
  const double q_hat = cr * euler_rates_[1] + sr * cp * yaw;
  const double r_hat = cr * cp * euler_rates_[2] - sr * euler_rates_[1];

  const std::array<double, 3> rate_error = {p_hat - rate_refs_[0], q_hat - rate_refs_[1],
                                            r_hat - rate_refs_[2]};
  dx[3] = 0.95 * rate_error[0];
  dx[4] = 0.5 * rate_error[1];
  dx[5] = 0.05 * rate_error[2];
  errors_ = {angle_error[0], angle_error[1], angle_error[2],
             rate_error[0],  rate_error[1],  rate_error[2]};

  // Each torque adds the coupling of the other two body rates to gain times error times inertia. A
  // roll rate error of 0.1 alone gives -450 * 0.1 * 0.02 = -0.9, scaled to -0.01125.
  const double torque_x = clampTo(((inertia_zz_ - inertia_yy_) * q_hat * r_hat +
                                   rate_gain_[0] * rate_error[0] * inertia_xx_ - x[3]) *
                                      kOutputScale,
                                  -torque_limit_[0], torque_limit_[0]);
  const double torque_y = clampTo(((inertia_xx_ - inertia_zz_) * p_hat * r_hat +
                                   rate_gain_[1] * rate_error[1] * inertia_yy_ - x[4]) *
                                      kOutputScale,
                                  -torque_limit_[1], torque_limit_[1]);
  const double torque_z = clampTo(((inertia_yy_ - inertia_xx_) * p_hat * q_hat +
                                   rate_gain_[2] * rate_error[2] * inertia_zz_ - x[5]) *
                                      kOutputScale,
                                  -torque_limit_[2], torque_limit_[2]);
  // The floor of 0.35 matches 28 N and the ceiling 80 N. Hovering needs about 9 N, which scales to
  // 0.11 and is raised to the floor.
  const double thrust = clampTo(force * kOutputScale, kMinThrust, kMaxThrust);

  // Pitch is reversed in the working frame, so its torque changes sign on the way out.
  raw_output_ = {torque_x, -torque_y, torque_z, thrust};
  return dx;
}

}  // namespace simple_flight
