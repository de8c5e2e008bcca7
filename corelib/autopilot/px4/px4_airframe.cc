/*
 * Builds an airframe flown by PX4: the connection's model picks the frame, and the vehicle API is
 * a connector that is told to connect before it is handed out.
 */
#include "corelib/autopilot/px4/px4_airframe.h"

#include <stdexcept>
#include <utility>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/physics/multirotor_frames.h"

namespace qalt {

Px4Airframe::Px4Airframe(const MavLinkConnectionSettings& connection,
                         std::shared_ptr<const SensorFactory> sensor_builder)
    : connection_(connection), sensor_builder_(std::move(sensor_builder)) {
  // getSensorBuilder dereferences this pointer untested, so null is refused here.
  if (!sensor_builder_) {
    throw std::invalid_argument("Px4Airframe needs a sensor builder, got none");
  }
}

void Px4Airframe::configureFrame() {
  setupFrameForModel(*this, connection_.model);
}

std::unique_ptr<VehicleActuationApi> Px4Airframe::makeVehicleApi() {
  auto api = std::make_unique<MavLinkMultirotorApi>();
  // The connector keeps a bare pointer to `sensors`, so the airframe must outlive it.
  api->initializeConnector(connection_, &sensors, true);
  return api;
}

void addPx4AirframeMaker(MultirotorMakers& makers) {
  makers.px4 = [](const MavLinkConnectionSettings& connection,
                  const std::shared_ptr<const SensorFactory>& builder) {
    return std::make_unique<Px4Airframe>(connection, builder);
  };
}

}  // namespace qalt
