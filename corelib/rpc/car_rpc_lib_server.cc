/*
 * Sets up the RPC server of a car simulation. The base constructor runs first, then the car calls
 * are bound on the server it holds; each one finds the named vehicle when it is called and
 * converts between wire records and core types.
 */
#include "corelib/rpc/car_rpc_lib_server.h"

#include "corelib/foundation/settings/sim_mode_names.h"
#include "corelib/rpc/rpc_car_records.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {

CarRpcLibServer::CarRpcLibServer(SimApiRegistry* registry, const std::string& server_address,
                                 uint16_t port)
    : RpcLibServerBase(registry, server_address, port) {
  setRunningSimMode(kSimModeTypeCar);
  rpc::server& server = *holder()->server;
  // The handlers keep this pointer, so the object must stay alive and in place while the server
  // can still run them.
  const CarRpcLibServer* s = this;
  bindWireMethod(server, "getCarState", [s](const std::string& vehicle) {
    return RpcCarState(s->lookupVehicleApi(vehicle)->getCarState());
  });
  bindWireMethod(server, "setCarControls",
                 [s](const RpcCarControls& controls, const std::string& vehicle) {
                   s->lookupVehicleApi(vehicle)->setCarControls(controls.toCore());
                 });
  bindWireMethod(server, "getCarControls", [s](const std::string& vehicle) {
    return RpcCarControls(s->lookupVehicleApi(vehicle)->getCarControls());
  });
}

CarVehicleApi* CarRpcLibServer::lookupVehicleApi(const std::string& vehicle_name) const {
  return lookupVehicleApiAs<CarVehicleApi>(vehicle_name);
}

}  // namespace qalt
