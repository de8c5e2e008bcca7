#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace engine::collision {

// (x, y) points sorted by x; read by linear interpolation, holding the end values beyond them.
using PiecewiseLinear = std::vector<std::pair<double, double>>;
double Interpolate(const PiecewiseLinear& curve, double x);

// One wheel of a ray-cast vehicle. Lengths in centimetres, angles in degrees, torques in N·m.
struct WheelSetup {
  // The wheel's centre with the suspension at its rest mark, in the chassis component's frame
  // (its axes, world units, no scale).
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  double radius = 30.0;
  double width = 20.0;
  double max_steer_angle = 0.0;
  bool affected_by_handbrake = false;
  double max_brake_torque = 0.0;
  double max_handbrake_torque = 0.0;
  // The wheel may rise this far above and drop this far below its rest mark.
  double suspension_max_raise = 10.0;
  double suspension_max_drop = 10.0;
  // Of the spring carrying the wheel's share of the chassis, radians per second.
  double suspension_natural_frequency = 7.0;
  double suspension_damping_ratio = 1.0;
  // Tyre grip: the largest ground force as a multiple of the wheel's load.
  double friction_slip = 1.0;
  // Torque that opposes rolling when neither drive nor brake acts, N·m.
  double rolling_resistance_torque = 0.0;
  // Whether the engine drives it, and its share of the drive torque (the shares add to 1).
  double drive_share = 0.0;
};

// The engine and gearbox. Gear ratios are engine turns per wheel turn, before the final ratio.
struct DrivetrainSetup {
  double max_rpm = 6000.0;
  // Torque at full throttle against engine speed: (rpm, N·m) pairs sorted by rpm.
  PiecewiseLinear torque_curve;
  struct Gear {
    double ratio = 1.0;
    // The automatic box leaves the gear upwards above up_ratio × max_rpm and downwards below
    // down_ratio × max_rpm.
    double up_ratio = 0.9;
    double down_ratio = 0.45;
  };
  std::vector<Gear> forward_gears;
  double reverse_gear_ratio = 4.0;
  // The limiter's engine speed in reverse, where it cuts the drive as at max_rpm in the forward
  // gears (the lower of the two holds).
  double reverse_max_rpm = 6000.0;
  double final_ratio = 4.0;
  // Seconds without drive while a gear changes, and the least time between automatic shifts.
  double gear_switch_time = 0.5;
  double gear_auto_box_latency = 2.0;
  // Below this forward speed (cm/s) the automatic box turns between reverse and first gear as
  // the throttle asks.
  double direction_change_speed = 100.0;
};

struct VehicleSetup {
  std::vector<WheelSetup> wheels;
  DrivetrainSetup drivetrain;
  // Steering reach against forward speed: (km/h, share of each wheel's max steer angle) pairs.
  PiecewiseLinear steering_curve;
  // Air drag on the chassis, ½ ρ Cd A v² against its velocity: the drag coefficient times the
  // frontal area (m²), and the air's density (kg/m³). Zero drag area: no drag.
  double drag_area = 0.0;
  double air_density = 1.225;
};

// What the driver asks for, already in range: throttle and steering in [-1, 1], brake in [0, 1].
struct VehicleControls {
  double throttle = 0.0;
  double steering = 0.0;
  double brake = 0.0;
  bool handbrake = false;
  bool use_auto_gears = true;
};

struct WheelReading {
  double steer_angle = 0.0;        // degrees, positive to the right
  double rotation_speed = 0.0;     // degrees per second, positive rolling forwards
  double suspension_offset = 0.0;  // cm above the rest mark
  bool in_contact = false;
};

struct VehicleReadings {
  double forward_speed = 0.0;  // cm/s along the chassis's forward axis
  double engine_rpm = 0.0;
  double max_rpm = 0.0;
  int current_gear = 0;  // -1 reverse, 0 neutral, 1.. forward
  int target_gear = 0;
  std::vector<WheelReading> wheels;
};

// Joins a vehicle in the dynamics to whoever drives it: controls and gear requests go in, readings
// come out after every step. Safe to use from any thread.
class VehicleLink {
 public:
  void SetControls(const VehicleControls& controls);
  VehicleControls Controls() const;
  // A gear from -1 to the top gear (others are clamped); immediate skips the switch time.
  void RequestGear(int gear, bool immediate);
  // Puts the drive and the wheels at rest at the next step (neutral, engine stopped).
  void RequestRest();
  VehicleReadings Readings() const;

  struct GearRequest {
    bool pending = false;
    int gear = 0;
    bool immediate = false;
  };
  // Dynamics side: takes the requests made since the last call.
  GearRequest TakeGearRequest();
  bool TakeRestRequest();
  void Publish(const VehicleReadings& readings);

 private:
  mutable std::mutex mutex_;
  VehicleControls controls_;
  GearRequest gear_request_;
  bool rest_requested_ = false;
  VehicleReadings readings_;
};

}  // namespace engine::collision
