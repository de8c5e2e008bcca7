#include "corelib/rpc/multirotor_state_methods.h"

#include <string>

#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/rpc_multirotor_records.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {

void bindMultirotorStateMethods(rpc::server& server, const MultirotorRpcLibServer& vehicles) {
  const MultirotorRpcLibServer* s = &vehicles;
  bindWireMethod(server, "getRotorStates", [s](const std::string& vehicle) {
    return RpcRotorStates(s->lookupVehicleApi(vehicle)->getRotorStates());
  });
  bindWireMethod(server, "getMultirotorState", [s](const std::string& vehicle) {
    MultirotorState state = s->lookupVehicleApi(vehicle)->getMultirotorState();
    // A vehicle with a control API and no adapter (a test rig) keeps the default collision.
    if (const VehicleSimInterface* adapter = s->adapterOf(vehicle)) {
      state.collision = adapter->getCollisionInfo();
    }
    return RpcMultirotorState(state);
  });
}

}  // namespace qalt
