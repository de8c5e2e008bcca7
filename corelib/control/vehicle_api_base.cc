#include "corelib/control/vehicle_api_base.h"

namespace qalt {

bool VehicleApiBase::isReadyToFly(std::string& /*message*/) const {
  return true;
}

float VehicleApiBase::getActuation(unsigned /*actuator_index*/) {
  throw VehicleCommandNotImplementedException("getActuation API is not supported for this vehicle");
}

size_t VehicleApiBase::getActuatorCount() const {
  throw VehicleCommandNotImplementedException(
      "getActuatorCount API is not supported for this vehicle");
}

void VehicleApiBase::drainStatusMessages(std::vector<std::string>& /*messages*/) {}

RCData VehicleApiBase::readRCData() const {
  // One shared default record, made once on first use.
  static const RCData kDefaultRCData;
  return kDefaultRCData;
}

bool VehicleApiBase::writeRCData(const RCData& /*data*/) {
  return false;
}

}  // namespace qalt
