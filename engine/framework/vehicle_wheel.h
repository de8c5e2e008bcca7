#pragma once

#include "engine/framework/vehicle_tuning_defaults.h"
#include "engine/object/object.h"

namespace engine {

// The settings of one wheel of a wheeled-vehicle movement; subclasses set their own in their
// constructors and the movement makes one per wheel set-up. Lengths in cm, angles in degrees,
// torques in N·m, the suspension's frequency in radians per second.
class UVehicleWheel : public UObject {
  QALT_DECLARE_CLASS(UVehicleWheel, UObject)

 public:
  float ShapeRadius = vehicle_defaults::kWheelRadius;
  float ShapeWidth = vehicle_defaults::kWheelWidth;
  // Recorded: a ray-cast wheel has no mass or spin damping of its own.
  float Mass = vehicle_defaults::kWheelMass;
  float DampingRate = 0.25f;
  float SteerAngle = 50.0f;
  bool bAffectedByHandbrake = true;
  // Recorded: grip comes from the tuning defaults.
  UObject* TireConfig = nullptr;
  float MaxBrakeTorque = vehicle_defaults::kMaxBrakeTorque;
  float MaxHandBrakeTorque = vehicle_defaults::kMaxHandBrakeTorque;
  // Recorded: the suspension pushes at the wheel's centre.
  float SuspensionForceOffset = 0.0f;
  float SuspensionMaxRaise = vehicle_defaults::kSuspensionMaxTravel;
  float SuspensionMaxDrop = vehicle_defaults::kSuspensionMaxTravel;
  float SuspensionNaturalFrequency = vehicle_defaults::kSuspensionNaturalFrequency;
  float SuspensionDampingRatio = vehicle_defaults::kSuspensionDampingRatio;
};

}  // namespace engine
