/*
 * Builds the process-wide table of functions that make a multirotor's airframe, from which the
 * adapter picks by vehicle settings.
 */
#include "Source/Vehicles/Multirotor/multirotor_airframe_makers.h"

#include <memory>

#include "corelib/autopilot/ardupilot/ardu_copter_airframe.h"
#include "corelib/autopilot/px4/ardu_copter_solo_airframe.h"
#include "corelib/autopilot/px4/px4_airframe.h"
#include "corelib/firmware/simple_flight_airframe.h"

namespace qalt {

MultirotorMakers& multirotorAirframeMakers() {
  // The lambda runs once, on the first call; later calls return the same table by reference, so a
  // maker changed there stays changed.
  static MultirotorMakers makers = [] {
    MultirotorMakers all;
    all.simple_flight = [](const VehicleSettings& vehicle,
                           const std::shared_ptr<const SensorFactory>& sensor_builder) {
      return std::make_unique<SimpleFlightAirframe>(vehicle, sensor_builder);
    };
    addPx4AirframeMaker(all);
    addArduCopterAirframeMaker(all);
    addArduCopterSoloAirframeMaker(all);
    return all;
  }();
  return makers;
}

}  // namespace qalt
