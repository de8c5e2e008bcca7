/*
 * Passes a reset on to the registry's adapters in turn, skipping null entries.
 */
#include "Source/SimMode/vehicle_reset.h"

namespace qalt {

void resetVehicleSimApis(const SimApiRegistry& registry) {
  for (VehicleSimInterface* adapter : registry.getVehicleSimApis().values()) {
    if (adapter != nullptr) {
      adapter->reset();
    }
  }
}

}  // namespace qalt
