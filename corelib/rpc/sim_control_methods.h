#pragma once

namespace qalt {

class GeneralMethodTable;
class RpcLibServerBase;

// The server-level methods (ping, versions) and those of the world API for time, reset, time of
// day, weather, wind, recording, log, console, settings and the vehicle list and adding.
void addSimControlMethods(GeneralMethodTable& methods, const RpcLibServerBase& server);

}  // namespace qalt
