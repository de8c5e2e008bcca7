#pragma once

#include <cstdint>
#include <string>

namespace simple_flight {

// The vehicle's arming state, shared by the remote control and the API control channel.
enum class VehicleStateType : int32_t {
  Unknown = 0,
  Inactive = 1,
  BeingArmed = 2,
  Armed = 3,
  Active = 4,
  BeingDisarmed = 5,
  Disarmed = 6,
};

// "Unknown", "Inactive", "BeingArmed", "Armed", "Active", "BeingDisarmed" or "Disarmed".
const char* toString(VehicleStateType state);

// The state named by `text` (exact match); anything else throws std::invalid_argument
// "The value cannot be converted to VehicleStateType enum: " followed by the text.
VehicleStateType vehicleStateTypeFromString(const std::string& text);

// Whether the arming state machine can start from `state`: every state but Unknown and Active.
bool isDrivableVehicleState(VehicleStateType state);

// Throws std::invalid_argument naming the state when the arming state machine cannot start from
// it, so a bad default is refused when the parameters are read, not in the physics step.
void checkDefaultVehicleState(VehicleStateType state);

}  // namespace simple_flight
