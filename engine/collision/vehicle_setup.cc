/*
 * Evaluates piecewise-linear curves and carries driver input and vehicle readings between threads
 * through one mutex-guarded link. Controls and readings keep their latest value until overwritten.
 * Gear and rest requests are one-shot: taking one returns it and clears it under the same lock, so
 * a request is acted on once.
 */
#include "engine/collision/vehicle_setup.h"

namespace engine::collision {

double Interpolate(const PiecewiseLinear& curve, double x) {
  if (curve.empty())
    return 0.0;
  // The negated test also catches a NaN x, which gets the first value.
  if (!(x > curve.front().first))
    return curve.front().second;
  for (size_t i = 1; i < curve.size(); ++i) {
    if (x <= curve[i].first) {
      const auto& [x0, y0] = curve[i - 1];
      const auto& [x1, y1] = curve[i];
      // Here x0 < x <= x1, so points sharing an x never divide by zero; between (0, 0) and (10,
      // 5), x = 4 gives 2.
      return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
    }
  }
  return curve.back().second;
}

void VehicleLink::SetControls(const VehicleControls& controls) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_ = controls;
}

VehicleControls VehicleLink::Controls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

void VehicleLink::RequestGear(int gear, bool immediate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a request not yet taken.
  gear_request_ = GearRequest{true, gear, immediate};
}

void VehicleLink::RequestRest() {
  std::lock_guard<std::mutex> lock(mutex_);
  rest_requested_ = true;
  // A request made before the rest would otherwise outlive it.
  gear_request_ = GearRequest{};
}

VehicleReadings VehicleLink::Readings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readings_;
}

VehicleLink::GearRequest VehicleLink::TakeGearRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  GearRequest request = gear_request_;
  gear_request_ = GearRequest{};
  return request;
}

bool VehicleLink::TakeRestRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool requested = rest_requested_;
  rest_requested_ = false;
  return requested;
}

void VehicleLink::Publish(const VehicleReadings& readings) {
  std::lock_guard<std::mutex> lock(mutex_);
  readings_ = readings;
}

}  // namespace engine::collision
