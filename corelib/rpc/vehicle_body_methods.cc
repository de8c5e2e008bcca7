/*
 * Binds the wire methods that act on a vehicle's simulated body, each as a lambda that looks the
 * vehicle up by name and forwards to its sim API. Records from the wire become core types through
 * toCore, and results go back wrapped in Rpc records. Where an argument is checked, the check
 * comes before the lookup, so a refused call leaves the vehicle untouched.
 */
#include "corelib/rpc/vehicle_body_methods.h"

#include <string>
#include <vector>

#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/plot_argument_checks.h"
#include "corelib/rpc/rpc_body_state_records.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/state_argument_checks.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {

void addVehicleBodyMethods(GeneralMethodTable& methods, const RpcLibServerBase& server) {
  // The lambdas copy this pointer and own nothing, so the server must outlive every call made
  // through the table. The vehicle is looked up anew in each call, not at binding time.
  const RpcLibServerBase* s = &server;
  bindWireMethod(methods, "simTestLineOfSightToPoint",
                 [s](const RpcGeoPoint& point, const std::string& vehicle) {
                   // Converting the arguments settles their types only: NaN and infinity are still
                   // valid floats on the wire, so they have to be refused here.
                   requireFiniteGeoPoint("simTestLineOfSightToPoint", "point", point);
                   return s->lookupVehicleSimApi(vehicle)->testLineOfSightToPoint(point.toCore());
                 });
  bindWireMethod(methods, "simSetVehiclePose",
                 [s](const RpcPose3D& pose, bool ignore_collision, const std::string& vehicle) {
                   requireSanePose("simSetVehiclePose", "pose", pose);
                   s->lookupVehicleSimApi(vehicle)->setPose(pose.toCore(), ignore_collision);
                 });
  bindWireMethod(methods, "simGetVehiclePose", [s](const std::string& vehicle) {
    // The wrapper is the lambda's result type, from which bindWireMethod builds the reply. The
    // setters return nothing and so answer nil.
    return RpcPose3D(s->lookupVehicleSimApi(vehicle)->getPose());
  });
  bindWireMethod(
      methods, "simSetTraceLine",
      [s](const std::vector<float>& color_rgba, float thickness, const std::string& vehicle) {
        // The vector type fixes no length, so a list of any size gets as far as this check.
        requireColour("simSetTraceLine", color_rgba);
        s->lookupVehicleSimApi(vehicle)->setTraceLine(color_rgba, thickness);
      });
  // The clearing read: a second call without a new hit answers has_collided false.
  bindWireMethod(methods, "simGetCollisionInfo", [s](const std::string& vehicle) {
    return RpcCollisionInfo(s->lookupVehicleSimApi(vehicle)->getCollisionInfoAndReset());
  });
  bindWireMethod(methods, "simGetGroundTruthKinematics", [s](const std::string& vehicle) {
    return RpcBodyKinematics(s->lookupVehicleSimApi(vehicle)->getGroundTruthKinematics());
  });
  bindWireMethod(
      methods, "simSetKinematics",
      [s](const RpcBodyKinematics& state, bool ignore_collision, const std::string& vehicle) {
        requireSaneKinematics("simSetKinematics", "state", state);
        s->lookupVehicleSimApi(vehicle)->setKinematics(state.toCore(), ignore_collision);
      });
  bindWireMethod(methods, "simGetGroundTruthEnvironment", [s](const std::string& vehicle) {
    return RpcLocalEnvironment(s->lookupVehicleSimApi(vehicle)->getGroundTruthEnvironment());
  });
}

}  // namespace qalt
