#pragma once

namespace qalt {

class GeneralMethodTable;
class RpcLibServerBase;

// The methods of one vehicle's control API, found by the vehicle name, their last argument:
// API control, arming, the home point, cancelling the running task and the sensor readings.
void addVehicleControlMethods(GeneralMethodTable& methods, const RpcLibServerBase& server);

}  // namespace qalt
