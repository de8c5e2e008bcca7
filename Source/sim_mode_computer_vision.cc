/*
 * Restricts the mode to a single vehicle type and builds its RPC server from the API provider and
 * the address and port in the settings.
 */
#include "Source/sim_mode_computer_vision.h"

#include <cstdint>
#include <memory>

#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "engine/object/class.h"

namespace qalt {

bool ASimModeComputerVision::isVehicleTypeSupported(const std::string& vehicle_type) const {
  // The comparison is exact: "ComputerVision" with capitals does not match.
  return vehicle_type == "computervision";
}

std::unique_ptr<ApiServerBase> ASimModeComputerVision::makeApiServer() {
  const SimulatorSettings& settings = getSettings();
  return std::make_unique<RpcLibServerBase>(getApiProvider(), settings.api_server_address,
                                            static_cast<uint16_t>(settings.api_port));
}

QALT_IMPLEMENT_CLASS(ASimModeComputerVision, "SimModeComputerVision", "Vonrel",
                     [](::engine::UClass&) {})

}  // namespace qalt
