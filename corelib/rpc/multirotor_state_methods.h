#pragma once

#include "mprpc/server.h"

namespace qalt {

class MultirotorRpcLibServer;

// Binds "getRotorStates" and "getMultirotorState". The rotor states are one copy taken under
// the lock their writer holds; the state's collision is the vehicle adapter's last collision,
// read without clearing it, or the default record for a vehicle without an adapter.
void bindMultirotorStateMethods(rpc::server& server, const MultirotorRpcLibServer& vehicles);

}  // namespace qalt
