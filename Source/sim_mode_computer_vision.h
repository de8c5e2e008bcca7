#pragma once

#include "Source/sim_mode_base.h"

namespace qalt {

// The sim mode without physics: its vehicles are free camera bodies moved by pose.
class ASimModeComputerVision : public ASimModeBase {
  QALT_DECLARE_CLASS(ASimModeComputerVision, ASimModeBase)

 public:
  bool isVehicleTypeSupported(const std::string& vehicle_type) const override;
  // The general server: this mode has no vehicle-specific methods.
  std::unique_ptr<ApiServerBase> makeApiServer() override;
};

}  // namespace qalt
