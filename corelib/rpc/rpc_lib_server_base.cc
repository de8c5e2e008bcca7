#include "corelib/rpc/rpc_lib_server_base.h"

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/settings/sim_mode_names.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/rpc/camera_image_methods.h"
#include "corelib/rpc/camera_setting_methods.h"
#include "corelib/rpc/debug_plot_methods.h"
#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/sim_control_methods.h"
#include "corelib/rpc/sim_mode_methods.h"
#include "corelib/rpc/vehicle_body_methods.h"
#include "corelib/rpc/vehicle_control_methods.h"
#include "corelib/rpc/world_object_methods.h"

namespace qalt {
namespace {

constexpr char kLoopbackAddress[] = "127.0.0.1";

bool isLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

void logWarning(const std::string& message) {
  common_utils::Utils::logMessage(message, -1);
}

}  // namespace

RpcLibServerBase::RpcLibServerBase(SimApiRegistry* registry, const std::string& server_address,
                                   uint16_t port)
    : registry_(registry),
      address_(server_address.empty() ? kLoopbackAddress : server_address),
      holder_(std::make_unique<RpcServerHolder>()) {
  holder_->server = std::make_unique<rpc::server>(address_, port);
  holder_->server->set_memory_budget(
      static_cast<std::size_t>(getSettings().api_server_memory_budget_mib) << 20);
  if (!isLoopback(address_)) {
    logWarning("RPC server: listening on " + address_ + " port " +
               std::to_string(holder_->server->port()) +
               "; the API has no authentication, so anyone who reaches this address controls "
               "the simulation");
  }

  GeneralMethodTable methods;
  addSimControlMethods(methods, *this);
  addVehicleControlMethods(methods, *this);
  addVehicleBodyMethods(methods, *this);
  addWorldObjectMethods(methods, *this);
  addDebugPlotMethods(methods, *this);
  addCameraImageMethods(methods, *this);
  addCameraSettingMethods(methods, *this);
  methods.bindInOrder(*holder_->server);
  // These wait for simulated time to pass or for a frame to be drawn; on threads of their own
  // they leave the workers to every other client. A client's runs and flight commands take
  // effect in the order it sent them. An image call mostly finds its frame drawn and answers at
  // once, and otherwise waits for one frame.
  for (const char* briefly : {"simGetImages", "simGetImage"}) {
    holder_->server->mark_waiting(briefly, true);
  }
  for (const char* ordered : {"simContinueForTime", "simContinueForFrames"}) {
    holder_->server->mark_ordered(ordered);
  }
  holder_->server->suppress_exceptions(true);
  setRunningSimMode(kSimModeTypeComputerVision);
}

void RpcLibServerBase::setRunningSimMode(const std::string& sim_mode) {
  holder_->server->set_unbound_note([sim_mode](std::string_view method) {
    return otherSimModeNote(method, sim_mode);
  });
}

RpcLibServerBase::~RpcLibServerBase() {
  shutDown();
}

void RpcLibServerBase::start(bool block, std::size_t thread_count) {
  rpc::server* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    server = holder_->server.get();
    if (server == nullptr) {
      throw std::logic_error("RPC server: start after stop");
    }
    if (block) {
      blocking_runner_ = std::this_thread::get_id();
    } else {
      holder_->is_async = true;
    }
  }
  if (!block) {
    server->async_run(thread_count);
    return;
  }
  try {
    server->run();
  } catch (...) {
    std::lock_guard<std::mutex> lock(run_mutex_);
    blocking_runner_ = std::thread::id();
    run_ended_.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> lock(run_mutex_);
  blocking_runner_ = std::thread::id();
  run_ended_.notify_all();
}

void RpcLibServerBase::stop() {
  shutDown();
}

void RpcLibServerBase::shutDown() {
  std::unique_ptr<rpc::server> server;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    server = std::move(holder_->server);
  }
  if (!server) {
    return;
  }
  // Replies already owed (such as the answer to the call that asked for this stop) go out
  // before the sessions close; calls still blocked are waited for only briefly, since the
  // work below is what ends them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  for (rpc::server_stats stats = server->stats();
       (stats.calls_in_progress > 0 || stats.reply_bytes > 0) &&
       std::chrono::steady_clock::now() < deadline;
       stats = server->stats()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server->close_sessions();
  // Handlers blocked in a vehicle command or a game-thread wait would hold up the join below,
  // and on the game thread the wait would never end.
  endRunningWork();
  server->stop();
  {
    std::unique_lock<std::mutex> lock(run_mutex_);
    const auto self = std::this_thread::get_id();
    run_ended_.wait(lock, [&] {
      return blocking_runner_ == std::thread::id() || blocking_runner_ == self;
    });
  }
  server.reset();
}

void RpcLibServerBase::endRunningWork() const {
  for (VehicleApiBase* api : registry_->getVehicleApis().values()) {
    if (api == nullptr) {
      continue;
    }
    try {
      api->cancelLastTask();
    } catch (const std::exception& e) {
      logWarning(std::string("RPC server stop: cancelling a vehicle's task failed: ") + e.what());
    }
  }
  if (WorldSimInterface* world = registry_->getWorldSimApi()) {
    try {
      world->endGameThreadWaits();
    } catch (const std::exception& e) {
      logWarning(std::string("RPC server stop: ending the game-thread waits failed: ") + e.what());
    }
  }
}

std::string RpcLibServerBase::vehicleApiMissing(const std::string& vehicle_name) {
  return "Vehicle API for '" + vehicle_name +
         "' is not available. This could either because this is simulation-only API or this "
         "vehicle does not exist";
}

VehicleApiBase* RpcLibServerBase::lookupVehicleApi(const std::string& vehicle_name) const {
  return lookupVehicleApiAs<VehicleApiBase>(vehicle_name);
}

VehicleSimInterface* RpcLibServerBase::lookupVehicleSimApi(const std::string& vehicle_name) const {
  if (VehicleSimInterface* api = registry_->getVehicleSimApi(vehicle_name)) {
    return api;
  }
  throw ApiNotSupported("Vehicle Sim-API for '" + vehicle_name +
                        "' is not available. This could either because this is not a simulation "
                        "or this vehicle does not exist");
}

WorldSimInterface* RpcLibServerBase::lookupWorldSimApi() const {
  if (WorldSimInterface* api = registry_->getWorldSimApi()) {
    return api;
  }
  throw ApiNotSupported(
      "World-Sim API ' is not available. This could be because this is not a simulation");
}

uint16_t RpcLibServerBase::port() const {
  std::lock_guard<std::mutex> lock(run_mutex_);
  return holder_->server ? holder_->server->port() : 0;
}

}  // namespace qalt
