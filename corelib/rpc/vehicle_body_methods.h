#pragma once

namespace qalt {

class GeneralMethodTable;
class RpcLibServerBase;

// The methods of one vehicle's simulated body, found by the vehicle name, their last argument:
// pose, ground-truth kinematics and environment, the last collision, the trace line and the
// line of sight from the vehicle. They need no control API, so they serve every kind of vehicle.
void addVehicleBodyMethods(GeneralMethodTable& methods, const RpcLibServerBase& server);

}  // namespace qalt
