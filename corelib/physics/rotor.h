#pragma once

#include <cstdint>

#include "corelib/physics/environment_model.h"
#include "corelib/physics/first_order_filter.h"
#include "corelib/physics/force_point.h"
#include "corelib/physics/rotor_spec.h"

namespace qalt {

// The observable state of one rotor.
struct RotorPhysicsOutput {
  float thrust = 0;         // N, at sea-level density
  float torque_scaler = 0;  // N m, signed by the turning direction
  float speed = 0;          // rad/s
  int32_t turning_direction = 1;
  float control_signal_filtered = 0;
  float control_signal_input = 0;
};

// A rotor of a multirotor: a force point that turns a control signal in [0, 1] into thrust and
// reaction torque along its normal (body frame). The control passes a first-order lag; thrust and
// torque scale with the air density at the vehicle relative to sea level. Stepped on the physics
// thread, which alone reads `getOutput`: the multirotor body publishes all of its rotors' outputs
// together for other threads. It takes whole cache lines, since each step writes it and another
// vehicle's objects may be its neighbours on the heap.
class alignas(64) Rotor : public ForcePoint {
 public:
  // `environment` must outlive the rotor; `params` should hold derived values
  // (`computeRotorSpec`). Throws std::invalid_argument for a null environment or a control time
  // constant that is not positive.
  Rotor(const Vec3f& position_body, const Vec3f& normal_body, int32_t turning_direction,
        const RotorSpec& params, const EnvironmentModel* environment, int32_t id);

  // Acts with the output of the previous update, then refreshes the output from the lag and
  // moves the lag towards the control input for the next update.
  void update() override;
  // "Dir", "Ctrl-in", "Ctrl-fl", "speed", "thrust", "torque".
  void writeReport(ReportWriter& writer) override;

  // The output of the last update or reset; on the thread that steps the rotor.
  const RotorPhysicsOutput& getOutput() const { return output_; }
  // The control signal (lag input) for the next updates; physics thread.
  void setControlSignal(float control) { control_filter_.setInput(control); }

  int32_t getId() const { return id_; }
  int32_t getTurningDirection() const { return turning_direction_; }
  const RotorSpec& getParams() const { return params_; }
  float getAirDensityRatio() const { return air_density_ratio_; }

 protected:
  // Pose and force back to the initial ones, lag reset, outputs recomputed (all zero with the
  // initial lag values of zero).
  void doReset() override;
  // Force and torque along the normal, scaled by the air density ratio.
  void computeForceTorque(ForceTorque& out) override;

 private:
  void updateAirDensityRatio();
  void refreshOutput();

  // What a step reads and writes, together behind the force point's own: the rotor's step then
  // reads three lines of it.
  int32_t turning_direction_;
  float air_density_sea_level_;
  float air_density_ratio_ = 1;
  // The rotor parameters' values the output is made from, beside it.
  float max_speed_square_;
  float max_thrust_;
  float max_torque_;
  const EnvironmentModel* environment_;
  RotorPhysicsOutput output_;
  FirstOrderFilter control_filter_;
  int32_t id_;
  RotorSpec params_;
};

}  // namespace qalt
