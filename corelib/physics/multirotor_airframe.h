#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/rotor_spec.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/sensor_set.h"
#include "corelib/physics/vehicle_actuation_api.h"

namespace qalt {

// The static description of one multirotor: rotor count and poses, rotor constants, mass,
// inertia (body frame), body box, drag and contact coefficients, and the vehicle's sensors
// (owned here: the storage owns them, the set groups them). A concrete airframe chooses its frame
// (`configureFrame`, usually one of the frame set-ups of multirotor_frames.h), its sensor builder
// and its vehicle API. After `initialize` it is read-only except for its sensors, which the
// physics body resets and updates.
class MultirotorAirframe {
 public:
  MultirotorAirframe() = default;
  MultirotorAirframe(const MultirotorAirframe&) = delete;
  MultirotorAirframe& operator=(const MultirotorAirframe&) = delete;
  virtual ~MultirotorAirframe() = default;

  virtual void configureFrame() = 0;
  virtual const SensorFactory& getSensorBuilder() = 0;
  virtual std::unique_ptr<VehicleActuationApi> makeVehicleApi() = 0;

  // Discards any previous sensors, configures the frame, then builds the record's sensors.
  // Builder errors (such as "Unexpected sensor type") propagate.
  virtual void initialize(const VehicleSettings& vehicle);

  uint32_t rotor_count = 0;
  std::vector<RotorPose> rotor_poses;
  float mass = 0;                                     // kg
  Eigen::Matrix3f inertia = Eigen::Matrix3f::Zero();  // kg m^2, body frame
  Vec3f body_box = Vec3f::Zero();                     // x, y, z dimensions, m
  float linear_drag_coefficient = 0.325f;
  float angular_drag_coefficient = 0.325f;
  float restitution = 0.55f;
  float friction = 0.5f;
  RotorSpec rotor_params;
  SensorSet sensors;
  SensorStorage sensor_storage;
};

}  // namespace qalt
