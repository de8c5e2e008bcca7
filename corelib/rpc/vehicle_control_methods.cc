/*
 * Binds the wire methods that command one vehicle or read its sensors. Each lambda finds the
 * vehicle's control API by name and forwards the call; structured results are wrapped in Rpc
 * records, while bools go out as they are. The lambdas keep no state between calls, so any order
 * the commands need is left to the vehicle's API.
 */
#include "corelib/rpc/vehicle_control_methods.h"

#include <string>

#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/rpc_sensor_records.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {

void addVehicleControlMethods(GeneralMethodTable& methods, const RpcLibServerBase& server) {
  // Captured by value, so the lambdas outlive this local, but the server it points to must still
  // exist whenever one of them runs.
  const RpcLibServerBase* s = &server;
  bindWireMethod(methods, "enableApiControl", [s](bool is_enabled, const std::string& vehicle) {
    s->lookupVehicleApi(vehicle)->enableApiControl(is_enabled);
  });
  bindWireMethod(methods, "isApiControlEnabled", [s](const std::string& vehicle) {
    return s->lookupVehicleApi(vehicle)->isApiControlEnabled();
  });
  bindWireMethod(methods, "armDisarm", [s](bool arm, const std::string& vehicle) {
    return s->lookupVehicleApi(vehicle)->armDisarm(arm);
  });
  bindWireMethod(methods, "getHomeGeoPoint", [s](const std::string& vehicle) {
    return RpcGeoPoint(s->lookupVehicleApi(vehicle)->getHomeGeoPoint());
  });
  // Each getter answers a whole copy of the sensor's latest output, taken under its lock.
  bindWireMethod(methods, "getLidarData",
                 [s](const std::string& sensor, const std::string& vehicle) {
                   // Sensor and vehicle are both strings, told apart by position alone: swapped,
                   // they would still convert and each lookup would get the other's name.
                   return RpcLidarData(s->lookupVehicleApi(vehicle)->getLidarData(sensor));
                 });
  bindWireMethod(methods, "getImuData", [s](const std::string& sensor, const std::string& vehicle) {
    return RpcImuData(s->lookupVehicleApi(vehicle)->getImuData(sensor));
  });
  bindWireMethod(methods, "getBarometerData",
                 [s](const std::string& sensor, const std::string& vehicle) {
                   return RpcBarometerData(s->lookupVehicleApi(vehicle)->getBarometerData(sensor));
                 });
  bindWireMethod(
      methods, "getMagnetometerData", [s](const std::string& sensor, const std::string& vehicle) {
        return RpcMagnetometerData(s->lookupVehicleApi(vehicle)->getMagnetometerData(sensor));
      });
  bindWireMethod(methods, "getGpsData", [s](const std::string& sensor, const std::string& vehicle) {
    return RpcGpsData(s->lookupVehicleApi(vehicle)->getGpsData(sensor));
  });
  bindWireMethod(
      methods, "getDistanceSensorData", [s](const std::string& sensor, const std::string& vehicle) {
        return RpcDistanceSensorData(s->lookupVehicleApi(vehicle)->getDistanceSensorData(sensor));
      });
  // Must be able to run while another call, such as armDisarm, is still busy on the same vehicle,
  // since it is what ends that call. A lock shared by these lambdas would leave the two waiting on
  // each other.
  bindWireMethod(methods, "cancelLastTask", [s](const std::string& vehicle) {
    s->lookupVehicleApi(vehicle)->cancelLastTask();
  });
}

}  // namespace qalt
