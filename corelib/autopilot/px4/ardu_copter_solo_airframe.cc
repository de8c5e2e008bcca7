/*
 * Defines the ArduCopter Solo airframe: it applies the Solo frame setup to itself and makes a
 * vehicle API that is already connected when handed over. Registration only stores a function,
 * which builds an airframe when called.
 */
#include "corelib/autopilot/px4/ardu_copter_solo_airframe.h"

#include <stdexcept>
#include <utility>

#include "corelib/autopilot/px4/ardu_copter_solo_api.h"
#include "corelib/physics/multirotor_frames.h"

namespace qalt {

ArduCopterSoloAirframe::ArduCopterSoloAirframe(const MavLinkConnectionSettings& connection,
                                               std::shared_ptr<const SensorFactory> sensor_builder)
    : connection_(connection), sensor_builder_(std::move(sensor_builder)) {
  // Tests the member, because the parameter has been moved from and is null by now in either case.
  if (!sensor_builder_) {
    throw std::invalid_argument("ArduCopterSoloAirframe needs a sensor builder, got none");
  }
}

void ArduCopterSoloAirframe::configureFrame() {
  setupFrameSolo(*this);
}

std::unique_ptr<VehicleActuationApi> ArduCopterSoloAirframe::makeVehicleApi() {
  auto api = std::make_unique<ArduCopterSoloMavLinkApi>();
  // Passes the address of this airframe's own sensors, not a copy.
  api->initializeConnector(connection_, &sensors, true);
  return api;
}

void addArduCopterSoloAirframeMaker(MultirotorMakers& makers) {
  makers.arducopter_solo = [](const MavLinkConnectionSettings& connection,
                              const std::shared_ptr<const SensorFactory>& builder) {
    return std::make_unique<ArduCopterSoloAirframe>(connection, builder);
  };
}

}  // namespace qalt
