#pragma once

#include <cstdint>
#include <string>

#include "corelib/control/car_vehicle_api.h"
#include "corelib/rpc/rpc_lib_server_base.h"

namespace qalt {

// The server of a car simulation: the general methods and "getCarState", "setCarControls" and
// "getCarControls" on one port. Each car call reaches one operation of the named vehicle's car
// API; the records cross as whole copies taken under that API's lock.
class CarRpcLibServer : public RpcLibServerBase {
 public:
  // As the general server; then binds the car methods on the same server.
  CarRpcLibServer(SimApiRegistry* registry, const std::string& server_address, uint16_t port);
  ~CarRpcLibServer() override = default;

  // Also throws ApiNotSupported, with the same text, for a vehicle whose API is not a car's, so
  // a misfiled vehicle is an error reply rather than a wrong cast.
  CarVehicleApi* lookupVehicleApi(const std::string& vehicle_name) const override;
};

}  // namespace qalt
