#pragma once

#include "engine/collision/vehicle_setup.h"

namespace engine::collision {

// The engine, clutch and gearbox of a vehicle, stepped at the dynamics' fixed rate. The engine
// turns with the driven wheels while a gear is in and the clutch closed; in neutral or while a
// gear changes the clutch is open and the engine revs freely towards what the throttle asks.
// With automatic gears it shifts among the forward gears by engine speed, no sooner than the
// latency after the last shift, and turns between reverse and first at low speed as the
// throttle's sign asks; throttle against the motion brakes. The limiter cuts the drive at the
// top of the engine's range, in reverse at the reverse limit.
class Drivetrain {
 public:
  explicit Drivetrain(DrivetrainSetup setup);

  struct Output {
    // Total torque to the driven wheels, N·m, positive driving forwards.
    double wheel_torque = 0.0;
    // The brake in [0, 1] the driver's pedals and throttle ask for together.
    double brake = 0.0;
  };
  // `wheel_speed` is the driven wheels' rolling speed, rad/s, positive forwards.
  Output Step(const VehicleControls& controls, double forward_speed, double wheel_speed, double dt);

  // Clamps the gear to reverse..top; immediate changes at once, else after the switch time.
  void SetTargetGear(int gear, bool immediate);
  // Neutral, engine stopped, no shift under way.
  void Rest();

  int current_gear() const { return current_gear_; }
  int target_gear() const { return target_gear_; }
  double rpm() const { return rpm_; }
  const DrivetrainSetup& setup() const { return setup_; }

 private:
  double GearRatio(int gear) const;
  double TorqueAt(double rpm) const;
  void ShiftAutomatically(const VehicleControls& controls, double forward_speed);

  DrivetrainSetup setup_;
  int current_gear_ = 0;
  int target_gear_ = 0;
  double switch_left_ = 0.0;
  double since_auto_shift_ = 0.0;
  double rpm_ = 0.0;
};

}  // namespace engine::collision
