#include "Source/sim_mode_computer_vision.h"

#include "engine/object/class.h"

namespace qalt {

bool ASimModeComputerVision::isVehicleTypeSupported(const std::string& vehicle_type) const {
  return vehicle_type == "computervision";
}

QALT_IMPLEMENT_CLASS(ASimModeComputerVision, "SimModeComputerVision", "Vonrel",
                     [](::engine::UClass&) {})

}  // namespace qalt
