/*
 * Converts arming states to and from their names and refuses those that cannot serve as a default.
 * One table drives both directions of the conversion, so a new state needs an entry there as well
 * as a decision in the drivable check.
 */
#include "corelib/firmware/vehicle_state_type.h"

#include <stdexcept>

#include "corelib/foundation/string_utils.h"

namespace simple_flight {

namespace {

struct StateName {
  VehicleStateType state;
  const char* name;
};

constexpr StateName kStateNames[] = {
    {VehicleStateType::Unknown, "Unknown"},
    {VehicleStateType::Inactive, "Inactive"},
    {VehicleStateType::BeingArmed, "BeingArmed"},
    {VehicleStateType::Armed, "Armed"},
    {VehicleStateType::Active, "Active"},
    {VehicleStateType::BeingDisarmed, "BeingDisarmed"},
    {VehicleStateType::Disarmed, "Disarmed"},
};

}  // namespace

const char* toString(VehicleStateType state) {
  for (const StateName& entry : kStateNames) {
    // Compares the values rather than indexing, so the table's order does not matter.
    if (entry.state == state) {
      return entry.name;
    }
  }
  // Reached by a number outside the enum, such as 9 from a cast.
  return "Unknown";
}

VehicleStateType vehicleStateTypeFromString(const std::string& text) {
  for (const StateName& entry : kStateNames) {
    // Case counts: "armed" matches nothing and ends in the throw.
    if (text == entry.name) {
      return entry.state;
    }
  }
  throw std::invalid_argument("The value cannot be converted to VehicleStateType enum: " + text);
}

bool isDrivableVehicleState(VehicleStateType state) {
  switch (state) {
    case VehicleStateType::Inactive:
    case VehicleStateType::BeingArmed:
    case VehicleStateType::Armed:
    case VehicleStateType::BeingDisarmed:
    case VehicleStateType::Disarmed:
      return true;
    // Takes in Unknown, Active and numbers outside the enum.
    default:
      return false;
  }
}

void checkDefaultVehicleState(VehicleStateType state) {
  if (!isDrivableVehicleState(state)) {
    // The number is printed too, because the name alone cannot tell 0 from a stray 9: both read
    // "Unknown".
    throw std::invalid_argument(common_utils::Utils::formatString(
        "default_vehicle_state cannot be %s (%d): expected Inactive, BeingArmed, Armed, "
        "BeingDisarmed or Disarmed",
        toString(state), static_cast<int>(state)));
  }
}

}  // namespace simple_flight
