/*
 * Registers the controller gain setters, the remote-control input and the safety settings on the
 * RPC server. Each lambda looks up the vehicle by name and forwards the values, converting only
 * the wire records. The methods are bound on the server directly, without the waiting wrapper of
 * the flight commands, so this code does not mark them as ordered.
 */
#include "corelib/rpc/multirotor_tuning_methods.h"

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_multirotor_records.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {

void bindMultirotorTuningMethods(rpc::server& server, const MultirotorRpcLibServer& vehicles) {
  const MultirotorRpcLibServer* s = &vehicles;
  using Name = const std::string&;
  using Gains = const std::vector<float>&;

  bindWireMethod(server, "setAngleLevelControllerGains",
                 [s](Gains kp, Gains ki, Gains kd, Name vehicle) {
                   s->lookupVehicleApi(vehicle)->setAngleLevelControllerGains(kp, ki, kd);
                 });
  // The four setters share one signature, and the three lists share one type. The order kp, ki, kd
  // must therefore be kept by hand, as must the match between the method name and the setter
  // called.
  bindWireMethod(server, "setAngleRateControllerGains",
                 [s](Gains kp, Gains ki, Gains kd, Name vehicle) {
                   s->lookupVehicleApi(vehicle)->setAngleRateControllerGains(kp, ki, kd);
                 });
  bindWireMethod(server, "setVelocityControllerGains",
                 [s](Gains kp, Gains ki, Gains kd, Name vehicle) {
                   s->lookupVehicleApi(vehicle)->setVelocityControllerGains(kp, ki, kd);
                 });
  bindWireMethod(server, "setPositionControllerGains",
                 [s](Gains kp, Gains ki, Gains kd, Name vehicle) {
                   s->lookupVehicleApi(vehicle)->setPositionControllerGains(kp, ki, kd);
                 });
  // Answers no value, like the gain setters; setSafety below returns the vehicle's result.
  bindWireMethod(server, "moveByRC", [s](const RpcRCData& data, Name vehicle) {
    s->lookupVehicleApi(vehicle)->moveByRC(data.toCore());
  });
  // The flag sets go as sent; a NaN clearance or fence value asks the vehicle to keep that one.
  bindWireMethod(server, "setSafety",
                 [s](uint32_t enable_reasons, float obs_clearance, uint32_t obs_strategy,
                     float obs_avoidance_vel, const RpcVec3f& origin, float xy_length, float max_z,
                     float min_z, Name vehicle) {
                   MultirotorApiBase* api = s->lookupVehicleApi(vehicle);
                   // Converted without a mask, so bits that name no known reason reach the vehicle
                   // too.
                   const SafetyReason reasons = enable_reasons;
                   return api->setSafety(reasons, obs_clearance, obs_strategy, obs_avoidance_vel,
                                         origin.toCore(), xy_length, max_z, min_z);
                 });
}

}  // namespace qalt
