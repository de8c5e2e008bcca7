#pragma once

#include "mprpc/server.h"

namespace qalt {

class MultirotorRpcLibServer;

// Binds the four controller-gain setters, "moveByRC" and "setSafety", in the multirotor order.
// The gain lists go to the vehicle as read, whatever their length: the flight controller
// decides what it accepts.
void bindMultirotorTuningMethods(rpc::server& server, const MultirotorRpcLibServer& vehicles);

}  // namespace qalt
