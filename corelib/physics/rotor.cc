/*
 * Scales a lagged control signal into a stored output record, then multiplies that record by the
 * current air density ratio to get force and torque. An update applies the force before it
 * rebuilds the record, so a step acts with the record left by the previous update or reset. The
 * density is whatever the environment holds when the rotor is updated.
 */
#include "corelib/physics/rotor.h"

#include <cmath>
#include <stdexcept>

#include "corelib/physics/report_writer.h"
#include "corelib/physics/standard_atmosphere.h"

namespace qalt {

namespace {

constexpr float kInverseGasConstant = 0.003483677f;  // 1 / 287.05 J/(kg K)

// The standard atmosphere's density at sea level, 1.225 kg/m^3.
float seaLevelAirDensity() {
  const float temperature = standardAtmosphereTemperature(0);
  // Density is pressure / (R T): 101325 Pa at 288.15 K gives 101325 * 0.003483677 / 288.15 =
  // 1.225.
  return standardAtmospherePressure(0, temperature) * kInverseGasConstant / temperature;
}

}  // namespace

Rotor::Rotor(const Vec3f& position_body, const Vec3f& normal_body, int32_t turning_direction,
             const RotorSpec& params, const EnvironmentModel* environment, int32_t id)
    : ForcePoint(position_body, normal_body, 0),
      turning_direction_(turning_direction),
      air_density_sea_level_(seaLevelAirDensity()),
      max_speed_square_(params.max_speed_square),
      max_thrust_(params.max_thrust),
      max_torque_(params.max_torque),
      environment_(environment),
      control_filter_(params.control_signal_filter_tc, 0, 0),
      id_(id),
      params_(params) {
  if (environment == nullptr) {
    throw std::invalid_argument("Rotor needs the body's environment model, got a null pointer");
  }
  output_.turning_direction = turning_direction;
}

void Rotor::update() {
  updateAirDensityRatio();
  // This must precede refreshOutput, as the force is made from output_. A control set before
  // update 1 moves the lag at the end of that update, shows in the output in update 2 and acts in
  // update 3.
  ForcePoint::update();
  refreshOutput();
  control_filter_.update();
}

void Rotor::doReset() {
  ForcePoint::doReset();
  updateAirDensityRatio();
  // The lag goes back first because refreshOutput reads it; in the other order the next update
  // would act with thrust from before the reset.
  control_filter_.reset();
  refreshOutput();
}

void Rotor::computeForceTorque(ForceTorque& out) {
  out.force = getNormal() * (output_.thrust * air_density_ratio_);
  out.torque = getNormal() * (output_.torque_scaler * air_density_ratio_);
}

void Rotor::updateAirDensityRatio() {
  air_density_ratio_ = environment_->getState().air_density / air_density_sea_level_;
}

void Rotor::refreshOutput() {
  const float control = control_filter_.getOutput();
  output_.control_signal_input = control_filter_.getInput();
  output_.control_signal_filtered = control;
  // Thrust grows with the square of the speed, so the control scales the squared speed: 0.25 gives
  // a quarter of the thrust at half the speed. The control must not be negative, or the root is
  // NaN.
  output_.speed = std::sqrt(control * max_speed_square_);
  output_.thrust = control * max_thrust_;
  output_.turning_direction = turning_direction_;
  output_.torque_scaler = control * max_torque_ * static_cast<float>(turning_direction_);
}

void Rotor::writeReport(ReportWriter& writer) {
  const RotorPhysicsOutput output = getOutput();
  writer.writeValue("Dir", output.turning_direction);
  writer.writeValue("Ctrl-in", output.control_signal_input);
  writer.writeValue("Ctrl-fl", output.control_signal_filtered);
  writer.writeValue("speed", output.speed);
  writer.writeValue("thrust", output.thrust);
  writer.writeValue("torque", output.torque_scaler);
}

}  // namespace qalt
