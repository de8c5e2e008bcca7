#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>

#include "corelib/api/sim_api_registry.h"
#include "corelib/rpc/api_server_base.h"
#include "corelib/rpc/rpc_server_holder.h"

namespace qalt {

// The general msgpack-RPC server: binds the general methods on its server and reaches the
// simulation only through the registry, asked afresh at every call, so vehicles added while it
// serves are found. The car and multirotor servers derive from it and bind their own methods on
// the same server.
class RpcLibServerBase : public ApiServerBase {
 public:
  // A target the registry does not hold; answered to the client as an error.
  class ApiNotSupported : public std::runtime_error {
   public:
    explicit ApiNotSupported(const std::string& message) : std::runtime_error(message) {}
  };

  // Listens at once (connections wait until `start`). An empty address listens on 127.0.0.1
  // only; any other numeric address is honoured with a warning, since the API has no
  // authentication. Throws std::system_error when the address cannot be bound.
  RpcLibServerBase(SimApiRegistry* registry, const std::string& server_address, uint16_t port);
  ~RpcLibServerBase() override;
  RpcLibServerBase(const RpcLibServerBase&) = delete;
  RpcLibServerBase& operator=(const RpcLibServerBase&) = delete;

  // Serves on the calling thread until `stop`, or on `thread_count` new workers and returns.
  void start(bool block, std::size_t thread_count) override;
  // Closes every connection and the listening socket. Before waiting for the serving threads it
  // cancels every vehicle's running task and ends the world's game-thread waits with an error,
  // so that it also returns when called on the game thread while handlers wait there.
  void stop() override;

  // Never null; throw ApiNotSupported when the registry has nothing for the name.
  virtual VehicleApiBase* lookupVehicleApi(const std::string& vehicle_name) const;
  virtual VehicleSimInterface* lookupVehicleSimApi(const std::string& vehicle_name) const;
  virtual WorldSimInterface* lookupWorldSimApi() const;

  // 127.0.0.1 when constructed with an empty address.
  std::string address() const override { return address_; }
  uint16_t port() const override;

 protected:
  RpcServerHolder* holder() const { return holder_.get(); }
  // The sim mode this server is for (the general server's is "ComputerVision"): a call of
  // another mode's method is answered with where it belongs and what runs. Before `start`.
  void setRunningSimMode(const std::string& sim_mode);
  // For lookups where a missing entry is a normal answer rather than an error.
  const SimApiRegistry& registry() const { return *registry_; }
  // The registry's vehicle API for the name as an `Api`; throws ApiNotSupported when the
  // registry has nothing for the name or its API is of another kind.
  template <typename Api>
  Api* lookupVehicleApiAs(const std::string& vehicle_name) const {
    if (Api* api = castVehicleApi<Api>(registry_->getVehicleApi(vehicle_name))) {
      return api;
    }
    throw ApiNotSupported(vehicleApiMissing(vehicle_name));
  }

 private:
  // As dynamic_cast, which would walk the type's bases at every call of a client's: this
  // thread's last cast is taken again when the same address holds an object of the same type,
  // whose layout, and so the cast's answer, is then the same whatever object the address holds.
  template <typename Api>
  static Api* castVehicleApi(VehicleApiBase* base) {
    if constexpr (std::is_same_v<Api, VehicleApiBase>) {
      return base;
    }
    if (base == nullptr) {
      return nullptr;
    }
    struct LastCast {
      const VehicleApiBase* base = nullptr;
      const std::type_info* type = nullptr;
      Api* api = nullptr;
    };
    thread_local LastCast last;
    const std::type_info* type = &typeid(*base);
    if (last.base != base || last.type != type) {
      last = LastCast{base, type, dynamic_cast<Api*>(base)};
    }
    return last.api;
  }

  static std::string vehicleApiMissing(const std::string& vehicle_name);
  void shutDown();
  void endRunningWork() const;

  SimApiRegistry* registry_;
  std::string address_;
  std::unique_ptr<RpcServerHolder> holder_;

  mutable std::mutex run_mutex_;  // guards the server pointer against stop and the blocking run
  std::condition_variable run_ended_;
  std::thread::id blocking_runner_;  // the thread in a blocking start, or none
};

}  // namespace qalt
