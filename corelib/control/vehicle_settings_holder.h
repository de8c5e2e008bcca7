#pragma once

#include <memory>

#include "corelib/control/car_records.h"
#include "corelib/control/car_vehicle_api.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/sensor_set.h"

namespace qalt {

// The common base of the car vehicle APIs: it owns the car's sensors, built from the vehicle's
// sensor settings over its ground truth, and steps and resets them with the API. It keeps the
// car's controls and state as one lock-guarded pair, and the home point.
class VehicleSettingsHolder : public CarVehicleApi {
 public:
  // Builds the settings' sensors through `factory` (none without one) and hands them the car's
  // kinematics and environment; a build error propagates. The home point is the geo point
  // of the environment's home, the vehicle's NED origin (unknown, NaN, without an environment).
  VehicleSettingsHolder(const VehicleSettings& vehicle_settings,
                        const std::shared_ptr<SensorFactory>& factory, const Kinematics* kinematics,
                        EnvironmentModel* environment);
  ~VehicleSettingsHolder() override;

  // The stepped-object check, then the sensors' update.
  void update() override;
  const SensorSet& getSensors() const override { return sensors_; }
  GeoPoint getHomeGeoPoint() const override { return home_geo_point_; }

  void storeCarState(const CarState& state) override { records_.setState(state); }
  CarState getCarState() const override { return records_.state(); }
  CarControls getCarControls() const override { return records_.controls(); }

 protected:
  void doReset() override { sensors_.reset(); }
  // The stored controls and state, for the derived API's `setCarControls` and drivers.
  CarRecords& records() { return records_; }

 private:
  SensorSet sensors_;
  SensorStorage sensor_storage_;
  GeoPoint home_geo_point_;
  CarRecords records_;
};

}  // namespace qalt
