/*
 * Keeps the one table of airframe makers, built on the first call with simple_flight filled in;
 * callers get a mutable reference, so a maker set later is seen everywhere.
 */
#include "Source/multirotor_airframe_makers.h"

#include <memory>

#include "corelib/firmware/simple_flight_airframe.h"

namespace qalt {

MultirotorMakers& multirotorAirframeMakers() {
  static MultirotorMakers makers = [] {
    MultirotorMakers built_in;
    built_in.simple_flight = [](const VehicleSettings& vehicle,
                                const std::shared_ptr<const SensorFactory>& sensor_builder) {
      return std::make_unique<SimpleFlightAirframe>(vehicle, sensor_builder);
    };
    return built_in;
  }();
  return makers;
}

}  // namespace qalt
