#pragma once

#include <string>
#include <vector>

#include "corelib/api/tests/call_recorder.h"
#include "corelib/control/car_records.h"
#include "corelib/control/car_vehicle_api.h"

namespace qalt::testing {

inline std::string describe(const CarControls& c) {
  return "controls(" + describe(c.throttle) + ", " + describe(c.steering) + ", " +
         describe(c.brake) + ", " + describe(c.handbrake) + ", " + describe(c.is_manual_gear) +
         ", " + describe(c.manual_gear) + ", " + describe(c.gear_immediate) + ")";
}

// A state with every field apart from its default but the orientation (identity): reversing in
// gear -1, a time stamp beyond 32 bits.
inline CarState reversingCarState() {
  CarState state;
  state.speed = -2.5f;
  state.gear = -1;
  state.rpm = 1500;
  state.maxrpm = 7000;
  state.handbrake = true;
  state.kinematics_estimated.position = Vec3f(1, -2, 0.5f);
  state.kinematics_estimated.linear_velocity = Vec3f(-2.5f, 0, 0);
  state.kinematics_estimated.angular_velocity = Vec3f(0, 0, 0.25f);
  state.kinematics_estimated.linear_acceleration = Vec3f(0, 0.125f, 0);
  state.kinematics_estimated.angular_acceleration = Vec3f(0.75f, 0, 0);
  state.timestamp = TimePointNs{1} << 40;
  return state;
}

// A car API that logs each car operation as text ("setCarControls(controls(1, 0, ...))") and
// keeps its records in the real lock-guarded pair, so refusals and copies are the real ones.
class RecordingCarApi : public CarVehicleApi {
 public:
  std::vector<std::string> takeLog() { return log_.take(); }

  void enableApiControl(bool /*is_enabled*/) override {}
  bool isApiControlEnabled() const override { return true; }
  bool armDisarm(bool /*arm*/) override { return true; }
  GeoPoint getHomeGeoPoint() const override { return GeoPoint(); }

  void setCarControls(const CarControls& controls) override {
    log_.add("setCarControls(" + describe(controls) + ")");
    records_.setControls(controls);
  }
  void storeCarState(const CarState& state) override { records_.setState(state); }
  CarState getCarState() const override {
    log_.add("getCarState()");
    return records_.state();
  }
  CarControls getCarControls() const override {
    log_.add("getCarControls()");
    return records_.controls();
  }

 protected:
  void doReset() override {}

 private:
  CarRecords records_;
  mutable CallLog log_;
};

}  // namespace qalt::testing
