/*
 * Registers the two wheel classes and sets their tuning in their constructors. Both first take the
 * shared size and suspension values, then set what differs by axle: steering angle, handbrake and
 * tire asset.
 */
#include "Source/Vehicles/Car/car_wheels.h"

#include "engine/assets/asset_loader.h"

namespace qalt {

QALT_IMPLEMENT_CLASS(UCarWheelFront, "CarWheelFront", "Vonrel", [](::engine::UClass&) {})
QALT_IMPLEMENT_CLASS(UCarWheelRear, "CarWheelRear", "Vonrel", [](::engine::UClass&) {})

namespace {

// What both axles share.
void setCommonWheelValues(engine::UVehicleWheel& wheel) {
  wheel.ShapeRadius = 18;
  wheel.ShapeWidth = 15;
  wheel.SuspensionForceOffset = 0;
  wheel.SuspensionMaxRaise = 10;
  wheel.SuspensionMaxDrop = 10;
  wheel.SuspensionNaturalFrequency = 9;
  // A ratio just above 1 is overdamped, so the suspension settles without bouncing.
  wheel.SuspensionDampingRatio = 1.05f;
}

}  // namespace

UCarWheelFront::UCarWheelFront() {
  setCommonWheelValues(*this);
  Mass = 20;
  DampingRate = 0.25f;
  SteerAngle = 40;
  bAffectedByHandbrake = false;
  TireConfig = engine::LoadObject<engine::UObject>(
      "/Vonrel/VehicleAdv/Vehicle/WheelData/Vehicle_FrontTireConfig.Vehicle_FrontTireConfig");
}

UCarWheelRear::UCarWheelRear() {
  setCommonWheelValues(*this);
  // Mass and DampingRate are not set here, so the rear keeps the base class's values.
  SteerAngle = 0;
  bAffectedByHandbrake = true;
  TireConfig = engine::LoadObject<engine::UObject>(
      "/Vonrel/VehicleAdv/Vehicle/WheelData/Vehicle_BackTireConfig.Vehicle_BackTireConfig");
}

}  // namespace qalt
