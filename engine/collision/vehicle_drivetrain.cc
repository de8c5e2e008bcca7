/*
 * Simulates an engine and gearbox step by step, turning the controls and the wheel speed into
 * wheel torque and brake. Step lets the automatic box pick a gear, then runs down the switch
 * timer, and only then reads the current gear, so an immediate shift counts in the same step.
 * Shifting goes by the rpm the previous step left. Gear -1 is reverse, 0 neutral, and forward
 * gears count from 1.
 */
#include "engine/collision/vehicle_drivetrain.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace engine::collision {
namespace {

constexpr double kRpmPerRadPerSecond = 60.0 / (2.0 * M_PI);
// How fast a free engine follows the throttle, per second.
constexpr double kFreeRevRate = 4.0;

}  // namespace

Drivetrain::Drivetrain(DrivetrainSetup setup) : setup_(std::move(setup)) {
  // Starting with the latency already served lets the first automatic shift happen without a wait.
  since_auto_shift_ = setup_.gear_auto_box_latency;
}

double Drivetrain::GearRatio(int gear) const {
  // The negative ratio is what turns the wheel torque backwards in reverse.
  if (gear < 0)
    return -setup_.reverse_gear_ratio;
  if (gear == 0 || gear > static_cast<int>(setup_.forward_gears.size()))
    return 0.0;
  return setup_.forward_gears[gear - 1].ratio;
}

double Drivetrain::TorqueAt(double rpm) const {
  return Interpolate(setup_.torque_curve, rpm);
}

// Asking for the gear already engaged cancels a switch under way. A new target during a switch
// keeps the time left instead of starting over.
void Drivetrain::SetTargetGear(int gear, bool immediate) {
  const int top = static_cast<int>(setup_.forward_gears.size());
  target_gear_ = std::clamp(gear, -1, top);
  if (immediate || target_gear_ == current_gear_) {
    current_gear_ = target_gear_;
    switch_left_ = 0.0;
  } else if (switch_left_ <= 0.0) {
    switch_left_ = setup_.gear_switch_time;
  }
}

void Drivetrain::Rest() {
  current_gear_ = target_gear_ = 0;
  switch_left_ = 0.0;
  since_auto_shift_ = setup_.gear_auto_box_latency;
  rpm_ = 0.0;
}

void Drivetrain::ShiftAutomatically(const VehicleControls& controls, double forward_speed) {
  // Slow enough to turn between reverse and first without grinding.
  if (std::abs(forward_speed) < setup_.direction_change_speed) {
    if (controls.throttle < 0.0 && current_gear_ >= 0 && target_gear_ >= 0) {
      SetTargetGear(-1, true);
      since_auto_shift_ = 0.0;
      return;
    }
    if (controls.throttle > 0.0 && current_gear_ <= 0 && target_gear_ <= 0) {
      SetTargetGear(1, true);
      since_auto_shift_ = 0.0;
      return;
    }
  }
  const int top = static_cast<int>(setup_.forward_gears.size());
  // Gears below 1 stop here, which also keeps the index below in range. The latency keeps the box
  // from shifting again right after a shift.
  if (current_gear_ < 1 || target_gear_ != current_gear_ ||
      since_auto_shift_ < setup_.gear_auto_box_latency) {
    return;
  }
  const DrivetrainSetup::Gear& gear = setup_.forward_gears[current_gear_ - 1];
  if (rpm_ > gear.up_ratio * setup_.max_rpm && current_gear_ < top) {
    SetTargetGear(current_gear_ + 1, false);
    since_auto_shift_ = 0.0;
  } else if (rpm_ < gear.down_ratio * setup_.max_rpm && current_gear_ > 1) {
    SetTargetGear(current_gear_ - 1, false);
    since_auto_shift_ = 0.0;
  }
}

Drivetrain::Output Drivetrain::Step(const VehicleControls& controls, double forward_speed,
                                    double wheel_speed, double dt) {
  since_auto_shift_ += dt;
  if (controls.use_auto_gears)
    ShiftAutomatically(controls, forward_speed);
  if (switch_left_ > 0.0) {
    switch_left_ -= dt;
    if (switch_left_ <= 0.0) {
      switch_left_ = 0.0;
      current_gear_ = target_gear_;
    }
  }

  // The throttle drives in the gear's direction and brakes against it.
  Output out;
  const double drive_throttle =
      current_gear_ < 0 ? std::max(0.0, -controls.throttle) : std::max(0.0, controls.throttle);
  const double against = current_gear_ < 0   ? std::max(0.0, controls.throttle)
                         : current_gear_ > 0 ? std::max(0.0, -controls.throttle)
                                             : 0.0;
  // The stronger of the two wins: in second gear, throttle -0.4 with brake 0.1 brakes at 0.4.
  out.brake = std::clamp(std::max(controls.brake, against), 0.0, 1.0);

  const double ratio = GearRatio(current_gear_) * setup_.final_ratio;
  const bool clutch_closed = ratio != 0.0 && switch_left_ <= 0.0;
  if (!clutch_closed) {
    const double wanted = drive_throttle * setup_.max_rpm;
    // The cap keeps a long step from overshooting: 0.1 s closes 40% of the gap, and 0.25 s or more
    // all of it.
    rpm_ += (wanted - rpm_) * std::min(1.0, kFreeRevRate * dt);
    return out;
  }
  // With the clutch closed the wheels dictate the engine speed: 50 rad/s at a ratio of 10 is about
  // 4775 rpm. The clamp makes overspeed equal max_rpm, where the strict comparison below gives no
  // torque.
  rpm_ = std::clamp(std::abs(wheel_speed * ratio) * kRpmPerRadPerSecond, 0.0, setup_.max_rpm);
  // The limiter cuts the drive at the top of the range, in reverse at its own speed.
  const double limit =
      current_gear_ < 0 ? std::min(setup_.reverse_max_rpm, setup_.max_rpm) : setup_.max_rpm;
  if (rpm_ < limit)
    out.wheel_torque = TorqueAt(rpm_) * drive_throttle * ratio;
  return out;
}

}  // namespace engine::collision
