#pragma once

#include <memory>

#include "corelib/control/car_vehicle_api.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/sensor_set.h"

namespace qalt {

// The common base of the car vehicle APIs: it owns the car's sensors, built from the vehicle's
// sensor settings over its ground truth, and steps and resets them with the API.
class VehicleSettingsHolder : public CarVehicleApi {
 public:
  // Builds the settings' sensors through `factory` (none without one) and hands them the car's
  // kinematics and environment; a build error propagates.
  VehicleSettingsHolder(const VehicleSettings& vehicle_settings,
                        const std::shared_ptr<SensorFactory>& factory, const Kinematics* kinematics,
                        EnvironmentModel* environment);
  ~VehicleSettingsHolder() override;

  // The stepped-object check, then the sensors' update.
  void update() override;
  const SensorSet& getSensors() const override { return sensors_; }

 protected:
  void doReset() override { sensors_.reset(); }

 private:
  SensorSet sensors_;
  SensorStorage sensor_storage_;
};

}  // namespace qalt
