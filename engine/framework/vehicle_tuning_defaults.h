#pragma once

// The wheeled-vehicle tuning that the set-up of a vehicle does not give, kept here so that the
// whole of the chosen handling reads in one place. The target is a mid-size passenger car, and
// the car pawn with these values does: 100 km/h from rest in about 9.3 s at full throttle and
// 20 s at half, a top speed near 228 km/h where air drag and rolling resistance take all the
// engine gives, and a stop from 10 m/s in about 6.5 m.
//
// The car pawn's own set-up gives wheels of 18 cm radius, an engine of 400 to 500 N·m up to a
// 5,700 rpm limiter, 65 % of the drive to the front axle, shifts taking 0.15 s no sooner than
// 1 s apart. That engine makes about 240 kW near the limiter, some two and a half times what a
// mid-size car has, and nothing here takes power from it (no engine inertia, no losses), so the
// box below is geared tall and shifts at about 2,000 rpm, just past the torque peak (1,890 rpm):
// the engine then gives the power of a mid-size car where it runs.
namespace engine::vehicle_defaults {

// Chassis: the kerb mass of a mid-size saloon, 1,400 to 1,600 kg.
constexpr float kMassKg = 1500.0f;

// Air drag: a saloon's drag coefficient of about 0.30 over a frontal area of about 2.2 m²,
// in sea-level standard air.
constexpr float kDragCoefficient = 0.30f;
constexpr float kFrontalAreaM2 = 2.2f;
constexpr float kAirDensityKgPerM3 = 1.225f;

// Wheels and tyres: the car's wheel size. Grip is the largest ground force as a multiple of the
// wheel's load, 0.9 for a road tyre on dry asphalt. The rolling resistance is 1.5 % of a quarter
// of the car's weight at the tyre (0.015 × 3,680 N × 0.18 m), the coefficient of a car tyre.
constexpr float kWheelRadius = 18.0f;
constexpr float kWheelWidth = 20.0f;
constexpr float kWheelMass = 20.0f;
constexpr float kTyreFriction = 0.9f;
constexpr float kRollingResistanceTorque = 10.0f;  // N·m
// Four brakes of this much decelerate the car at about 0.8 g, as a car's brakes do on a dry road
// short of where its tyres let go; the handbrake on the rear wheels locks them.
constexpr float kMaxBrakeTorque = 550.0f;       // N·m
constexpr float kMaxHandBrakeTorque = 3000.0f;  // N·m

// Suspension: natural frequency in radians per second of the spring under the wheel's share.
constexpr float kSuspensionNaturalFrequency = 7.0f;
constexpr float kSuspensionDampingRatio = 1.0f;
constexpr float kSuspensionMaxTravel = 10.0f;  // cm up and down from the rest mark

// Engine and gearbox: a five-speed box with a mid-size car's steps (3.5 down to 0.875, each
// about 0.7 of the one below) behind a final ratio that suits the 18 cm wheel and the strong
// engine. First gear launches at about 0.4 g and reaches 48 km/h; 100 km/h comes in third and
// fourth; fifth runs at about 2,350 rpm at the top speed. The box leaves a gear upwards at 35 % of
// the limiter (1,995 rpm), so no shift waits at the limiter, and downwards at 20 % (1,140 rpm),
// below where an up-shift lands (about 1,400 rpm).
constexpr float kMaxRPM = 6000.0f;
constexpr float kGearRatios[] = {3.5f, 2.47f, 1.75f, 1.24f, 0.875f};
constexpr float kGearUpRatio = 0.35f;
constexpr float kGearDownRatio = 0.2f;
constexpr float kFinalRatio = 0.8f;
// Reverse: a mid-size car's reverse ratio, a little below first's, so the car backs away at 0.4
// to 0.45 g. A mid-size car reverses at 8 to 12 m/s at most, where its engine reaches the red
// line in reverse. This engine at its limiter would take the car past 40 m/s in this gear, and a
// reverse geared short enough to stop near 10 m/s at the limiter pulls so hard that it lifts the
// rear wheels; so reverse has a limiter of its own, which cuts the drive as the main one does,
// at 1,400 rpm: about 10 m/s (36 km/h).
constexpr float kReverseGearRatio = 3.3f;
constexpr float kReverseMaxRPM = 1400.0f;
constexpr float kGearSwitchTime = 0.5f;
constexpr float kGearAutoBoxLatency = 2.0f;
// Below this forward speed (cm/s) the automatic box turns between reverse and first.
constexpr float kDirectionChangeSpeed = 100.0f;

}  // namespace engine::vehicle_defaults
