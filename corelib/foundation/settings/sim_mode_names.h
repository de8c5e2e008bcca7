#pragma once

// The "SimMode" values of the settings.
namespace qalt {

inline constexpr char kSimModeTypeMultirotor[] = "Multirotor";
inline constexpr char kSimModeTypeCar[] = "Car";
inline constexpr char kSimModeTypeComputerVision[] = "ComputerVision";

}  // namespace qalt
