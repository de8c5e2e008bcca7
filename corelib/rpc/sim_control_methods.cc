/*
 * Fills a method table with the handlers that steer the simulation as a whole. Apart from the ping
 * and version handlers, each one looks up the world API anew when it is called and forwards its
 * arguments, so nothing is cached between calls. Records are converted to core types on the way
 * in. Reset alone goes through a guard shared by all servers of the process.
 */
#include "corelib/rpc/sim_control_methods.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/state_argument_checks.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {
namespace {

// One for the whole process: a reset that arrives on any server while another runs does nothing.
std::atomic<bool> reset_in_progress{false};

// Both version methods return this one number, so raising it to 2 would also raise the oldest
// client version the server asks for to 2.
constexpr uint32_t kApiVersion = 1;

void resetOnce(const RpcLibServerBase& server) {
  // The exchange sets the flag and returns its former value in one atomic step, so of two
  // simultaneous callers just one sees false and goes on. A separate load and store could let both
  // through.
  if (reset_in_progress.exchange(true)) {
    return;
  }
  // The destructor clears the flag also when the lookup or the reset throws; otherwise later
  // resets would be skipped for the life of the process. It is declared after the early return so
  // that a skipped caller does not clear the flag of the running reset.
  struct ClearOnExit {
    ~ClearOnExit() { reset_in_progress.store(false); }
  } clear;
  server.lookupWorldSimApi()->reset();
}

}  // namespace

void addSimControlMethods(GeneralMethodTable& methods, const RpcLibServerBase& server) {
  // The handlers run after this function has returned, so they copy this pointer, and the server
  // must outlive them.
  const RpcLibServerBase* s = &server;
  // This handler and the two version handlers make no lookup, so they answer even when no world
  // API is registered.
  bindWireMethod(methods, "ping", [] {
    return true;
  });
  bindWireMethod(methods, "getServerVersion", [] {
    return kApiVersion;
  });
  bindWireMethod(methods, "getMinRequiredClientVersion", [] {
    return kApiVersion;
  });
  bindWireMethod(methods, "simPause", [s](bool is_paused) {
    s->lookupWorldSimApi()->simPause(is_paused);
  });
  bindWireMethod(methods, "simIsPaused", [s] {
    return s->lookupWorldSimApi()->simIsPaused();
  });
  bindWireMethod(methods, "simContinueForTime", [s](double seconds) {
    s->lookupWorldSimApi()->simContinueForTime(seconds);
  });
  bindWireMethod(methods, "simContinueForFrames", [s](uint32_t frames) {
    s->lookupWorldSimApi()->simContinueForFrames(frames);
  });
  bindWireMethod(methods, "simSetTimeOfDay",
                 [s](bool is_enabled, const std::string& start_datetime, bool is_start_datetime_dst,
                     float celestial_clock_speed, float update_interval_secs, bool move_sun) {
                   s->lookupWorldSimApi()->simSetTimeOfDay(
                       is_enabled, start_datetime, is_start_datetime_dst, celestial_clock_speed,
                       update_interval_secs, move_sun);
                 });
  bindWireMethod(methods, "simEnableWeather", [s](bool enable) {
    s->lookupWorldSimApi()->simEnableWeather(enable);
  });
  bindWireMethod(methods, "simSetWeatherParameter", [s](int32_t param, float value) {
    s->lookupWorldSimApi()->simSetWeatherParameter(param, value);
  });
  bindWireMethod(methods, "simRunConsoleCommand", [s](const std::string& command) {
    return s->lookupWorldSimApi()->simRunConsoleCommand(command);
  });
  bindWireMethod(methods, "simAddVehicle",
                 [s](const std::string& vehicle_name, const std::string& vehicle_type,
                     const RpcPose3D& pose, const std::string& pawn_path) {
                   // The check comes before the lookup, so a pose with a NaN coordinate is
                   // reported as such whether or not a world exists.
                   requireSanePose("simAddVehicle", "pose", pose);
                   return s->lookupWorldSimApi()->simAddVehicle(vehicle_name, vehicle_type,
                                                                pose.toCore(), pawn_path);
                 });
  bindWireMethod(methods, "reset", [s] {
    resetOnce(*s);
  });
  bindWireMethod(
      methods, "simPrintLogMessage",
      [s](const std::string& message, const std::string& message_param, uint8_t severity) {
        s->lookupWorldSimApi()->simPrintLogMessage(message, message_param, severity);
      });
  bindWireMethod(methods, "startRecording", [s] {
    s->lookupWorldSimApi()->startRecording();
  });
  bindWireMethod(methods, "stopRecording", [s] {
    s->lookupWorldSimApi()->stopRecording();
  });
  bindWireMethod(methods, "isRecording", [s] {
    return s->lookupWorldSimApi()->isRecording();
  });
  bindWireMethod(methods, "simSetWind", [s](const RpcVec3f& wind) {
    s->lookupWorldSimApi()->simSetWind(wind.toCore());
  });
  bindWireMethod(methods, "listVehicles", [s] {
    return s->lookupWorldSimApi()->listVehicles();
  });
  bindWireMethod(methods, "getSettingsString", [s] {
    return s->lookupWorldSimApi()->getSettingsString();
  });
}

}  // namespace qalt
