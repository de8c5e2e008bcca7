#pragma once

#include <cstdint>
#include <string>

#include "corelib/control/multirotor_api_base.h"
#include "corelib/rpc/rpc_lib_server_base.h"

namespace qalt {

// The server of a multirotor simulation: the general methods and the multirotor ones (take-off
// and landing, every flight command, controller gains, safety, remote-control input, rotor
// states and the multirotor state) on one port. A flight command holds its worker until the
// vehicle's command ends, so a newer command or "cancelLastTask" on another worker ends it.
class MultirotorRpcLibServer : public RpcLibServerBase {
 public:
  // As the general server; then binds the multirotor methods on the same server.
  MultirotorRpcLibServer(SimApiRegistry* registry, const std::string& server_address,
                         uint16_t port);
  ~MultirotorRpcLibServer() override = default;

  // Also throws ApiNotSupported, with the same text, for a vehicle whose API is not a
  // multirotor's, so a misfiled vehicle is an error reply rather than a wrong cast.
  MultirotorApiBase* lookupVehicleApi(const std::string& vehicle_name) const override;

  // The vehicle's adapter, or null when it has none.
  const VehicleSimInterface* adapterOf(const std::string& vehicle_name) const {
    return registry().getVehicleSimApi(vehicle_name);
  }
};

}  // namespace qalt
