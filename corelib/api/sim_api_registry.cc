/*
 * Passes lookups and inserts by vehicle name straight to two separate maps, so a name may be in
 * one and missing from the other.
 */
#include "corelib/api/sim_api_registry.h"

namespace qalt {

VehicleApiBase* SimApiRegistry::getVehicleApi(const std::string& vehicle_name) const {
  return vehicle_apis_.findOrNull(vehicle_name);
}

VehicleSimInterface* SimApiRegistry::getVehicleSimApi(const std::string& vehicle_name) const {
  return vehicle_sim_apis_.findOrNull(vehicle_name);
}

void SimApiRegistry::insertVehicleApi(const std::string& vehicle_name, VehicleApiBase* api) {
  vehicle_apis_.insert(vehicle_name, api);
}

void SimApiRegistry::insertVehicleSimApi(const std::string& vehicle_name,
                                         VehicleSimInterface* sim_api) {
  vehicle_sim_apis_.insert(vehicle_name, sim_api);
}

bool SimApiRegistry::hasDefaultVehicle() const {
  // One map is enough. A null pointer filed under the name reads the same as no entry.
  return vehicle_apis_.findOrNull("") != nullptr || vehicle_sim_apis_.findOrNull("") != nullptr;
}

}  // namespace qalt
