#include "corelib/rpc/multirotor_rpc_lib_server.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "corelib/foundation/settings/sim_mode_names.h"
#include "corelib/rpc/multirotor_flight_methods.h"
#include "corelib/rpc/multirotor_state_methods.h"
#include "corelib/rpc/multirotor_tuning_methods.h"

namespace qalt {
namespace {

// The longest vehicle name a thread keeps its last state query's answer for.
constexpr std::size_t kKeptNameBytes = 64;

}  // namespace

MultirotorRpcLibServer::MultirotorRpcLibServer(SimApiRegistry* registry,
                                               const std::string& server_address, uint16_t port)
    : RpcLibServerBase(registry, server_address, port) {
  setRunningSimMode(kSimModeTypeMultirotor);
  // In the multirotor order: flight commands, then gains, remote control and safety, then state.
  rpc::server& server = *holder()->server;
  bindMultirotorFlightMethods(server, *this);
  bindMultirotorTuningMethods(server, *this);
  bindMultirotorStateMethods(server, *this);
}

MultirotorApiBase* MultirotorRpcLibServer::lookupVehicleApi(const std::string& vehicle_name) const {
  return lookupVehicleApiAs<MultirotorApiBase>(vehicle_name);
}

// A client asks for one vehicle's state again and again: a thread keeps its last answer while
// neither of the registry's maps changed and the API's address still holds an object of the
// type it had, so that a call reads two version numbers and the API's first line rather than
// two maps' and a cast's records.
MultirotorRpcLibServer::StateSources MultirotorRpcLibServer::stateSourcesOf(
    const std::string& vehicle_name) const {
  struct Last {
    const MultirotorRpcLibServer* server = nullptr;
    uint64_t apis_version = 0;
    uint64_t sims_version = 0;
    const std::type_info* type = nullptr;
    StateSources sources;
    std::string name;
  };
  thread_local Last last;
  // Read before the look-ups: an insertion after them leaves an older number kept, which the
  // next call finds changed.
  const uint64_t apis_version = registry().getVehicleApis().version();
  const uint64_t sims_version = registry().getVehicleSimApis().version();
  if (last.server == this && last.apis_version == apis_version &&
      last.sims_version == sims_version && last.sources.api != nullptr &&
      last.name == vehicle_name && &typeid(*last.sources.api) == last.type) {
    return last.sources;
  }
  last.server = nullptr;
  StateSources found;
  found.api = lookupVehicleApi(vehicle_name);  // throws for a missing or other vehicle
  found.adapter = adapterOf(vehicle_name);
  // A name of a client's own making may be long: each thread would keep its copy for good.
  if (vehicle_name.size() <= kKeptNameBytes) {
    last.name = vehicle_name;
    last.type = &typeid(*found.api);
    last.sources = found;
    last.apis_version = apis_version;
    last.sims_version = sims_version;
    last.server = this;
  }
  return found;
}

}  // namespace qalt
