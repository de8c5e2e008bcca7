#pragma once

#include <string>

#include "corelib/api/named_object_map.h"
#include "corelib/api/vehicle_sim_interface.h"
#include "corelib/api/world_sim_interface.h"
#include "corelib/control/vehicle_api_base.h"

namespace qalt {

// The simulation as the RPC servers see it: the world API and, by vehicle name, each vehicle's
// control API and simulation API. Owns none of them; the sim mode that fills it deletes them
// after the servers have stopped. The empty name is the default vehicle. Lookups may run on any
// thread while the game thread inserts.
class SimApiRegistry {
 public:
  explicit SimApiRegistry(WorldSimInterface* world_sim_api) : world_sim_api_(world_sim_api) {}
  virtual ~SimApiRegistry() = default;
  SimApiRegistry(const SimApiRegistry&) = delete;
  SimApiRegistry& operator=(const SimApiRegistry&) = delete;

  // Null when no vehicle has the name.
  virtual VehicleApiBase* getVehicleApi(const std::string& vehicle_name) const;
  virtual WorldSimInterface* getWorldSimApi() const { return world_sim_api_; }
  // Null when no vehicle has the name.
  virtual VehicleSimInterface* getVehicleSimApi(const std::string& vehicle_name) const;

  // Files the pointer (null allowed) under the name, replacing an earlier one of that name.
  void insertVehicleApi(const std::string& vehicle_name, VehicleApiBase* api);
  void insertVehicleSimApi(const std::string& vehicle_name, VehicleSimInterface* sim_api);

  // Whether the empty name has a non-null control API or a non-null simulation API.
  bool hasDefaultVehicle() const;

  const NamedObjectMap<VehicleApiBase>& getVehicleApis() const { return vehicle_apis_; }
  const NamedObjectMap<VehicleSimInterface>& getVehicleSimApis() const { return vehicle_sim_apis_; }

 private:
  WorldSimInterface* world_sim_api_;
  NamedObjectMap<VehicleApiBase> vehicle_apis_;
  NamedObjectMap<VehicleSimInterface> vehicle_sim_apis_;
};

}  // namespace qalt
