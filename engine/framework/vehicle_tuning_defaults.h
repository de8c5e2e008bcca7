#pragma once

// The wheeled-vehicle tuning that the set-up of a vehicle does not give: values for a mid-size
// car, kept here so that the whole of the chosen handling reads in one place.
namespace engine::vehicle_defaults {

// Chassis.
constexpr float kMassKg = 1500.0f;

// Wheels and tyres. Grip is the largest ground force as a multiple of the wheel's load; the
// rolling resistance is about 1.5 % of a quarter of the car's weight at the tyre.
constexpr float kWheelRadius = 30.0f;
constexpr float kWheelWidth = 20.0f;
constexpr float kWheelMass = 20.0f;
constexpr float kTyreFriction = 1.1f;
constexpr float kRollingResistanceTorque = 10.0f;  // N·m
constexpr float kMaxBrakeTorque = 1500.0f;         // N·m
constexpr float kMaxHandBrakeTorque = 3000.0f;     // N·m

// Suspension: natural frequency in radians per second of the spring under the wheel's share.
constexpr float kSuspensionNaturalFrequency = 7.0f;
constexpr float kSuspensionDampingRatio = 1.0f;
constexpr float kSuspensionMaxTravel = 10.0f;  // cm up and down from the rest mark

// Engine and gearbox: a five-speed box; each gear hands over near the top of its range and is
// left downwards low enough that the next gear down starts below its own up-shift point.
constexpr float kMaxRPM = 6000.0f;
constexpr float kGearRatios[] = {3.5f, 2.2f, 1.5f, 1.1f, 0.9f};
constexpr float kGearUpRatio = 0.9f;
constexpr float kGearDownRatio = 0.45f;
constexpr float kReverseGearRatio = 3.5f;
constexpr float kFinalRatio = 3.7f;
constexpr float kGearSwitchTime = 0.5f;
constexpr float kGearAutoBoxLatency = 2.0f;
// Below this forward speed (cm/s) the automatic box turns between reverse and first.
constexpr float kDirectionChangeSpeed = 100.0f;

}  // namespace engine::vehicle_defaults
