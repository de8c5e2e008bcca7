/*
 * Builds the multirotor server on top of the general one. The base constructor runs first and
 * provides the server object that the three binding calls then extend; these hand out `this`,
 * which their lambdas use only when a call arrives.
 */
#include "corelib/rpc/multirotor_rpc_lib_server.h"

#include "corelib/foundation/settings/sim_mode_names.h"
#include "corelib/rpc/multirotor_flight_methods.h"
#include "corelib/rpc/multirotor_state_methods.h"
#include "corelib/rpc/multirotor_tuning_methods.h"

namespace qalt {

MultirotorRpcLibServer::MultirotorRpcLibServer(SimApiRegistry* registry,
                                               const std::string& server_address, uint16_t port)
    : RpcLibServerBase(registry, server_address, port) {
  setRunningSimMode(kSimModeTypeMultirotor);
  // In the multirotor order: flight commands, then gains, remote control and safety, then state.
  rpc::server& server = *holder()->server;
  bindMultirotorFlightMethods(server, *this);
  bindMultirotorTuningMethods(server, *this);
  bindMultirotorStateMethods(server, *this);
}

// The flight, tuning and state handlers resolve their vehicle here.
MultirotorApiBase* MultirotorRpcLibServer::lookupVehicleApi(const std::string& vehicle_name) const {
  return lookupVehicleApiAs<MultirotorApiBase>(vehicle_name);
}

}  // namespace qalt
