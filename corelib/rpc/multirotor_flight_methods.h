#pragma once

#include "mprpc/server.h"

namespace qalt {

class MultirotorRpcLibServer;

// Binds the flight commands, "takeoff" to "hover", in the multirotor order. Each converts its
// arguments, finds the vehicle by its last argument, runs the command on the worker until the
// command ends, and answers the command's bool.
void bindMultirotorFlightMethods(rpc::server& server, const MultirotorRpcLibServer& vehicles);

}  // namespace qalt
