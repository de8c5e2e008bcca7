#pragma once

#include <atomic>
#include <memory>

#include "corelib/control/vehicle_settings_holder.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sensor_factory.h"

namespace qalt {

// The vehicle API of a car driven by the engine's vehicle physics: it keeps the last controls and
// the last car state for the RPC layer and steps the car's sensors. The car pawn's driver reads
// the controls each frame and stores the state the movement reports.
class PhysXCarApi : public VehicleSettingsHolder {
 public:
  // Builds the settings' sensors over the car's ground truth. The home point is the
  // geo point of the car's NED origin (as the settings holder; NaN without an environment).
  PhysXCarApi(const VehicleSettings& vehicle_settings,
              const std::shared_ptr<SensorFactory>& factory, const Kinematics* kinematics,
              EnvironmentModel* environment);

  // A change of mode clears the stored controls, so the car coasts until new controls arrive.
  void enableApiControl(bool is_enabled) override;
  bool isApiControlEnabled() const override { return api_control_enabled_.load(); }
  bool armDisarm(bool /*arm*/) override { return true; }

  void setCarControls(const CarControls& controls) override { records().setControls(controls); }

 private:
  std::atomic<bool> api_control_enabled_{false};
};

}  // namespace qalt
