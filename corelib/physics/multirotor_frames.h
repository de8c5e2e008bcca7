#pragma once

#include <string>

#include "corelib/physics/multirotor_airframe.h"

namespace qalt {

// The frame set-ups a concrete airframe's `configureFrame` calls. Each sets the rotor count,
// mass, body box and rotor constants (from the defaults), places the rotors, derives the rotor
// constants (`computeRotorSpec`) and computes the inertia of the box (mass less the motors) and
// the motors. Drag, restitution and friction keep their defaults, except that both Flamewheel
// frames have four times the default linear drag.

// Quadrotor X, arms 0.2275 m, 1 kg: the built-in firmware's and the ArduCopter frame.
void setupFrameGenericQuad(MultirotorAirframe& airframe);
// Four arms of 0.22 and 0.255 m at +-55 and +-125 degrees, 2 kg, 9500 rpm.
void setupFrameBlacksheep(MultirotorAirframe& airframe);
// Quadrotor X, arms 0.225 m, 1.635 kg, 9500 rpm.
void setupFrameFlamewheel(MultirotorAirframe& airframe);
// Quadrotor X, arms 0.225 m, 2.25 kg, 9324 rpm, larger propeller coefficients.
void setupFrameFlamewheelFLA(MultirotorAirframe& airframe);
// Six rotors on arms of 0.2275 m, 1 kg.
void setupFrameHexacopter(MultirotorAirframe& airframe);
// Eight rotors on arms of 0.2275 m, 1 kg.
void setupFrameOctocopter(MultirotorAirframe& airframe);
// Quadrotor X, arms 0.22987 m, 0.8 kg: the ArduCopter-Solo frame.
void setupFrameSolo(MultirotorAirframe& airframe);

// The PX4 connector's choice by model name (exact, case-sensitive): "Blacksheep", "Flamewheel",
// "FlamewheelFLA", "Hexacopter", "Octocopter"; any other name gives the generic quadrotor.
void setupFrameForModel(MultirotorAirframe& airframe, const std::string& model);

}  // namespace qalt
