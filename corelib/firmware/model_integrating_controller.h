#pragma once

#include <array>

#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/flight_controller.h"

namespace simple_flight {

// The second flight controller: each read of the output computes a thrust and three body torques
// from a rigid-body model of the vehicle. Translational errors give an acceleration and a tilt,
// attitude errors give body-rate references, rate errors give torques; seven integral states add
// integral action and advance by one Runge-Kutta step of 0.003 s per read. The working frame has
// y and z reversed (z up). Integral states, filter accumulators and histories persist across
// resets.
class ModelIntegratingController : public FlightController {
 public:
  // Reference slots: position P1..P3, velocity V1..V3, angle A1..A3, rate R1..R3.
  enum RefIndex { P1, P2, P3, V1, V2, V3, A1, A2, A3, R1, R2, R3, kRefCount };
  // A reference below this is set; unset ones hold kUnsetRef.
  static constexpr double kRefSetLimit = 10000.0;
  static constexpr double kUnsetRef = 10001.0;

  void setup(const GoalSource* goal_source, const StateSource* state_estimator) override;
  void reset() override { FlightController::reset(); }
  void update() override { FlightController::update(); }
  // Computes the output {roll torque, pitch torque, yaw torque, thrust} from the current goal and
  // state; each call advances the integral states.
  const AxisQuad<float>& getOutput() override;
  bool isLastGoalModeAllDirect() override;

  // The state read by the last output: [x, vx, -y, -vy, -z, -vz, roll, p, -pitch, -q, yaw, r],
  // with near-zero angles set to 0.
  const std::array<double, 12>& getState() const { return state_; }
  const std::array<double, kRefCount>& getReferences() const { return refs_; }
  // Roll and pitch the translational loop asked for in the last evaluation, rad.
  const std::array<double, 2>& getDesiredTilt() const { return desired_tilt_; }

 private:
  static constexpr int kIntegralCount = 7;
  static constexpr int kHistoryLength = 10;
  using Integral = std::array<double, kIntegralCount>;

  void readReferences();
  // One evaluation of the control law at the integral stage values; returns their derivatives.
  Integral evaluate(const Integral& x);
  // The translational references x, y', z' of this evaluation.
  std::array<double, 3> runReferenceFilter();
  bool isSet(RefIndex index) const { return refs_[index] < kRefSetLimit; }

  const GoalSource* goal_source_ = nullptr;
  const StateSource* state_estimator_ = nullptr;
  AxisQuad<float> output_;

  const double inertia_xx_ = static_cast<double>(0.02f);
  const double inertia_yy_ = static_cast<double>(0.01f);
  const double inertia_zz_ = static_cast<double>(0.03f);
  const double mass_ = static_cast<double>(0.916f);
  const double gravity_ = static_cast<double>(9.81f);
  const std::array<double, 3> attitude_gain_{static_cast<double>(-16.75f),
                                             static_cast<double>(-26.75f), -1.0};
  const std::array<double, 3> rate_gain_{-450.0, -450.0, -40000.0};
  const std::array<double, 3> torque_limit_{static_cast<double>(0.95f), static_cast<double>(0.95f),
                                            static_cast<double>(0.95f)};

  bool mode_changed_ = true;
  AxisModeSet last_goal_mode_ = AxisModeSet::levelModes();
  bool all_direct_ = false;

  std::array<double, 12> state_{};
  std::array<double, 12> snapshot_{};
  std::array<double, kRefCount> refs_{};
  double held_yaw_ = 0;
  Integral integral_{};

  // Reference filter per channel x, y, z.
  std::array<double, 3> accumulator_{};
  std::array<std::array<double, kHistoryLength>, 3> history_{};
  std::array<double, 3> filtered_{};

  // Values of the last evaluation.
  std::array<double, 12> working_{};
  std::array<double, 3> euler_rates_{};
  std::array<double, 2> desired_tilt_{};
  std::array<double, 3> rate_refs_{};
  std::array<double, 6> errors_{};
  std::array<std::array<double, 3>, 3> kinematic_matrix_{};
  std::array<std::array<double, 3>, 3> kinematic_inverse_{};
  std::array<double, 4> raw_output_{};
};

}  // namespace simple_flight
