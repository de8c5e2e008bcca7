/*
 * Registers the flight commands on the RPC server, each as a small lambda that resolves the
 * vehicle, converts the wire arguments and returns the vehicle's own result. Registration goes
 * through a wrapping binder, which adds a first-wait notice around each handler and marks the
 * method as ordered. At call time control runs from the wrapper to the unpacked handler, then to
 * the vehicle lookup and the blocking command. The lambdas share one pointer to the vehicle
 * server, which must therefore outlive the handlers.
 */
#include "corelib/rpc/multirotor_flight_methods.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corelib/control/waiter.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_multirotor_records.h"
#include "corelib/rpc/wire_method_binding.h"
#include "mprpc/call_order.h"

namespace qalt {
namespace {

// Any signed 32-bit value is taken as sent; the commands treat all but ForwardOnly as free.
DrivetrainKind toDrivetrain(int32_t drivetrain) {
  return static_cast<DrivetrainKind>(drivetrain);
}

// Every flight command holds its caller until it ends, so each is bound as a waiting method.
// One client's commands and runs take effect in the order it sent them: the next of them begins
// once the command has taken its first state and sent its first goal, as it goes to sleep for
// its first period (or once it returned).
struct WaitingMethodBinder {
  // Only a reference: the binder is a short-lived adapter, and the handler it registers captures
  // the wrapped handler alone, not the binder itself.
  rpc::server& server;
  void bind_raw(const std::string& name, std::size_t arity, rpc::raw_handler handler) {
    server.bind_raw(name, arity, [handler = std::move(handler)](const msgpack::object& params) {
      // A named local, so it lasts for the whole handler call and ends with it, also when the
      // handler throws. An unnamed temporary would be destroyed before the command started.
      const FirstWaitNotice first_wait(&rpc::call_under_way);
      return handler(params);
    });
    // The mark goes by method name. A command bound directly on the rpc::server would get neither
    // this mark nor the notice above, and so would lose its place in the client's order.
    server.mark_ordered(name);
  }
};

}  // namespace

void bindMultirotorFlightMethods(rpc::server& rpc_server, const MultirotorRpcLibServer& vehicles) {
  // From here on `server` is the wrapping binder and not the rpc::server, so the bindings below
  // pick up the waiting behaviour without naming it.
  WaitingMethodBinder server{rpc_server};
  // Captured by value as a pointer, so the lambdas do not refer to the parameter of this function.
  // The vehicle is looked up anew in each call, by the name sent with it.
  const MultirotorRpcLibServer* s = &vehicles;
  using Name = const std::string&;
  using Yaw = const RpcYawTarget&;

  // ---- Take-off, landing, home ----
  bindWireMethod(server, "takeoff", [s](float timeout_sec, Name vehicle) {
    return s->lookupVehicleApi(vehicle)->takeoff(timeout_sec);
  });
  // The three commands of this group take a time limit rather than a duration, and their bool
  // travels back to the client unchanged.
  bindWireMethod(server, "land", [s](float timeout_sec, Name vehicle) {
    return s->lookupVehicleApi(vehicle)->land(timeout_sec);
  });
  bindWireMethod(server, "goHome", [s](float timeout_sec, Name vehicle) {
    return s->lookupVehicleApi(vehicle)->goHome(timeout_sec);
  });

  // ---- Body-frame velocity, motors, attitude and rates ----
  bindWireMethod(
      server, "moveByVelocityBodyFrame",
      [s](float vx, float vy, float vz, float duration, int32_t drivetrain, Yaw yaw, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveByVelocityBodyFrame(
            vx, vy, vz, duration, toDrivetrain(drivetrain), yaw.toCore());
      });
  // The third number is a height here and a vertical velocity in the method above. Both are plain
  // floats, so the compiler does not notice when the two are mixed up.
  bindWireMethod(
      server, "moveByVelocityZBodyFrame",
      [s](float vx, float vy, float z, float duration, int32_t drivetrain, Yaw yaw, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveByVelocityZBodyFrame(
            vx, vy, z, duration, toDrivetrain(drivetrain), yaw.toCore());
      });
  // The motors come in diagonal pairs: front right, rear left, then front left, rear right. Four
  // floats in a row give no type check, so the order has to match between the lambda and the
  // command.
  bindWireMethod(server, "moveByMotorPWMs",
                 [s](float front_right, float rear_left, float front_left, float rear_right,
                     float duration, Name vehicle) {
                   return s->lookupVehicleApi(vehicle)->moveByMotorPWMs(
                       front_right, rear_left, front_left, rear_right, duration);
                 });
  // The yaw of this method and of the next is a bare float, an angle beside roll and pitch, unlike
  // the RpcYawTarget record that the velocity commands convert with toCore.
  bindWireMethod(server, "moveByRollPitchYawZ",
                 [s](float roll, float pitch, float yaw, float z, float duration, Name vehicle) {
                   return s->lookupVehicleApi(vehicle)->moveByRollPitchYawZ(roll, pitch, yaw, z,
                                                                            duration);
                 });
  bindWireMethod(
      server, "moveByRollPitchYawThrottle",
      [s](float roll, float pitch, float yaw, float throttle, float duration, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveByRollPitchYawThrottle(roll, pitch, yaw, throttle,
                                                                        duration);
      });
  // Differs from the method before it in the third argument alone, which is a yaw rate instead of
  // a yaw angle; throttle and duration keep their places.
  bindWireMethod(
      server, "moveByRollPitchYawrateThrottle",
      [s](float roll, float pitch, float yaw_rate, float throttle, float duration, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveByRollPitchYawrateThrottle(roll, pitch, yaw_rate,
                                                                            throttle, duration);
      });
  bindWireMethod(
      server, "moveByRollPitchYawrateZ",
      [s](float roll, float pitch, float yaw_rate, float z, float duration, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveByRollPitchYawrateZ(roll, pitch, yaw_rate, z,
                                                                     duration);
      });
  // All three leading values are rates here, whereas the roll and pitch of the methods above are
  // angles. The fourth value is the height to hold, and in the next method the throttle.
  bindWireMethod(server, "moveByAngleRatesZ",
                 [s](float roll_rate, float pitch_rate, float yaw_rate, float z, float duration,
                     Name vehicle) {
                   return s->lookupVehicleApi(vehicle)->moveByAngleRatesZ(roll_rate, pitch_rate,
                                                                          yaw_rate, z, duration);
                 });
  bindWireMethod(server, "moveByAngleRatesThrottle",
                 [s](float roll_rate, float pitch_rate, float yaw_rate, float throttle,
                     float duration, Name vehicle) {
                   return s->lookupVehicleApi(vehicle)->moveByAngleRatesThrottle(
                       roll_rate, pitch_rate, yaw_rate, throttle, duration);
                 });

  // ---- World-frame velocity ----
  bindWireMethod(
      server, "moveByVelocity",
      [s](float vx, float vy, float vz, float duration, int32_t drivetrain, Yaw yaw, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveByVelocity(vx, vy, vz, duration,
                                                            toDrivetrain(drivetrain), yaw.toCore());
      });
  bindWireMethod(
      server, "moveByVelocityZ",
      [s](float vx, float vy, float z, float duration, int32_t drivetrain, Yaw yaw, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveByVelocityZ(
            vx, vy, z, duration, toDrivetrain(drivetrain), yaw.toCore());
      });

  // ---- Goals ----
  bindWireMethod(
      server, "moveOnPath",
      [s](const std::vector<RpcVec3f>& path, float velocity, float timeout_sec, int32_t drivetrain,
          Yaw yaw, float lookahead, float adaptive_lookahead, Name vehicle) {
        // The vehicle is resolved before the path is converted, so a failing lookup costs no list
        // copy. The converted list is a temporary that lives until moveOnPath returns, which
        // covers the whole flight because the command blocks. An empty path is passed on as an
        // empty list.
        MultirotorApiBase* api = s->lookupVehicleApi(vehicle);
        return api->moveOnPath(toCoreList(path), velocity, timeout_sec, toDrivetrain(drivetrain),
                               yaw.toCore(), lookahead, adaptive_lookahead);
      });
  // Latitude and longitude arrive as single-precision floats, as the method defines them.
  bindWireMethod(
      server, "moveToGPS",
      [s](float latitude, float longitude, float altitude, float velocity, float timeout_sec,
          int32_t drivetrain, Yaw yaw, float lookahead, float adaptive_lookahead, Name vehicle) {
        // Between 64 and 128 degrees neighbouring floats lie 2^-17, about 0.0000076 degrees,
        // apart. That is roughly 0.85 m along the equator, so a longitude such as 100.1 reaches
        // the vehicle rounded to within about half that distance.
        return s->lookupVehicleApi(vehicle)->moveToGPS(latitude, longitude, altitude, velocity,
                                                       timeout_sec, toDrivetrain(drivetrain),
                                                       yaw.toCore(), lookahead, adaptive_lookahead);
      });
  bindWireMethod(
      server, "moveToPosition",
      [s](float x, float y, float z, float velocity, float timeout_sec, int32_t drivetrain, Yaw yaw,
          float lookahead, float adaptive_lookahead, Name vehicle) {
        return s->lookupVehicleApi(vehicle)->moveToPosition(x, y, z, velocity, timeout_sec,
                                                            toDrivetrain(drivetrain), yaw.toCore(),
                                                            lookahead, adaptive_lookahead);
      });
  // Takes no drivetrain, unlike the other goal commands above, but keeps the yaw target and both
  // lookahead values.
  bindWireMethod(server, "moveToZ",
                 [s](float z, float velocity, float timeout_sec, Yaw yaw, float lookahead,
                     float adaptive_lookahead, Name vehicle) {
                   return s->lookupVehicleApi(vehicle)->moveToZ(
                       z, velocity, timeout_sec, yaw.toCore(), lookahead, adaptive_lookahead);
                 });
  bindWireMethod(server, "moveByManual",
                 [s](float vx_max, float vy_max, float z_span, float duration, int32_t drivetrain,
                     Yaw yaw, Name vehicle) {
                   return s->lookupVehicleApi(vehicle)->moveByManual(
                       vx_max, vy_max, z_span, duration, toDrivetrain(drivetrain), yaw.toCore());
                 });

  // ---- Turning and holding ----
  bindWireMethod(server, "rotateToYaw",
                 [s](float yaw, float timeout_sec, float margin, Name vehicle) {
                   return s->lookupVehicleApi(vehicle)->rotateToYaw(yaw, timeout_sec, margin);
                 });
  bindWireMethod(server, "rotateByYawRate", [s](float yaw_rate, float duration, Name vehicle) {
    return s->lookupVehicleApi(vehicle)->rotateByYawRate(yaw_rate, duration);
  });
  // The only command here with neither a time limit nor a duration among its arguments; the
  // vehicle name is all it takes.
  bindWireMethod(server, "hover", [s](Name vehicle) {
    return s->lookupVehicleApi(vehicle)->hover();
  });
}

}  // namespace qalt
