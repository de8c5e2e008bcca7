#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/foundation/string_utils.h"

// The vehicle factories choose, by a vehicle record's type, which airframe or car API to build
// and what to give it. The products live in layers above this one, so each factory takes a table
// of makers that those layers fill; the factories stay templates so that they compile where the
// product types are complete.
namespace qalt {

// Makers of the multirotor airframes. `Airframe` must offer initialize(const VehicleSettings&).
template <typename Airframe, typename SensorBuilder>
struct MultirotorAirframeMakers {
  using SensorBuilderPtr = std::shared_ptr<SensorBuilder>;
  using BuiltinMaker = std::function<std::unique_ptr<Airframe>(
      const VehicleSettings&, const std::shared_ptr<SensorBuilder>&)>;
  using ConnectorMaker = std::function<std::unique_ptr<Airframe>(
      const MavLinkConnectionSettings&, const std::shared_ptr<SensorBuilder>&)>;

  BuiltinMaker simple_flight;      // "simpleflight" and no type; keeps a reference to the record
  ConnectorMaker px4;              // "px4multirotor"; keeps a copy of the connection settings
  ConnectorMaker arducopter_solo;  // "arducoptersolo"
  ConnectorMaker arducopter;       // "arducopter"
};

// Makers of the car vehicle APIs, given the record, the shared sensor builder and the pawn's
// ground-truth kinematics and environment.
template <typename CarApi, typename SensorBuilder, typename Kinematics, typename Environment>
struct CarVehicleApiMakers {
  using BuiltinMaker = std::function<std::unique_ptr<CarApi>(const VehicleSettings&,
                                                             const std::shared_ptr<SensorBuilder>&,
                                                             const Kinematics*, Environment*)>;
  using ArduRoverMaker = std::function<std::unique_ptr<CarApi>(
      const MavLinkVehicleSettings&, const std::shared_ptr<SensorBuilder>&, const Kinematics*,
      Environment*)>;

  BuiltinMaker builtin_car;   // "physxcar" and no type: the engine-physics car
  ArduRoverMaker ardu_rover;  // "ardurover"
};

namespace internal {

[[noreturn]] inline void throwUnrecognizedVehicle(const VehicleSettings& vehicle) {
  throw std::runtime_error(common_utils::Utils::formatString(
      "Cannot create vehicle config because vehicle name '%s' is not recognized",
      vehicle.vehicle_name.c_str()));
}

template <typename Maker>
const Maker& requireMaker(const Maker& maker, const char* vehicle_type) {
  if (!maker) {
    throw std::logic_error(std::string("No vehicle maker is registered for vehicle type \"") +
                           vehicle_type + "\"");
  }
  return maker;
}

}  // namespace internal

// The airframe for the record's type, initialised with the record (frame set-up, then the
// vehicle's sensors). Throws std::runtime_error "Cannot create vehicle config because vehicle
// name '%s' is not recognized" for a type no multirotor knows, and std::logic_error when the
// maker of a known type was never filled in. The builder's type follows the table, so a builder
// of a derived type converts.
template <typename Airframe, typename SensorBuilder>
std::unique_ptr<Airframe> makeMultirotorVehicleConfig(
    const MultirotorAirframeMakers<Airframe, SensorBuilder>& makers, const VehicleSettings& vehicle,
    const typename MultirotorAirframeMakers<Airframe, SensorBuilder>::SensorBuilderPtr&
        sensor_builder) {
  const std::string type = common_utils::Utils::toLowerCopy(vehicle.vehicle_type);
  std::unique_ptr<Airframe> airframe;
  if (type == kVehicleTypePX4) {
    airframe = internal::requireMaker(makers.px4, kVehicleTypePX4)(
        getMavLinkConnectionSettings(vehicle), sensor_builder);
  } else if (type == kVehicleTypeArduCopterSolo) {
    airframe = internal::requireMaker(makers.arducopter_solo, kVehicleTypeArduCopterSolo)(
        getMavLinkConnectionSettings(vehicle), sensor_builder);
  } else if (type == kVehicleTypeArduCopter) {
    airframe = internal::requireMaker(makers.arducopter, kVehicleTypeArduCopter)(
        getMavLinkConnectionSettings(vehicle), sensor_builder);
  } else if (type.empty() || type == kVehicleTypeSimpleFlight) {
    airframe = internal::requireMaker(makers.simple_flight, kVehicleTypeSimpleFlight)(
        vehicle, sensor_builder);
  } else {
    internal::throwUnrecognizedVehicle(vehicle);
  }
  airframe->initialize(vehicle);
  return airframe;
}

// The car vehicle API for the record's type; throws as `makeMultirotorVehicleConfig`.
template <typename CarApi, typename SensorBuilder, typename Kinematics, typename Environment>
std::unique_ptr<CarApi> makeCarVehicleConfig(
    const CarVehicleApiMakers<CarApi, SensorBuilder, Kinematics, Environment>& makers,
    const VehicleSettings& vehicle, const std::shared_ptr<SensorBuilder>& sensor_builder,
    const Kinematics* kinematics, Environment* environment) {
  const std::string type = common_utils::Utils::toLowerCopy(vehicle.vehicle_type);
  if (type == kVehicleTypeArduRover) {
    return internal::requireMaker(makers.ardu_rover, kVehicleTypeArduRover)(
        getMavLinkVehicleSettings(vehicle), sensor_builder, kinematics, environment);
  }
  if (type.empty() || type == kVehicleTypePhysXCar) {
    return internal::requireMaker(makers.builtin_car, kVehicleTypePhysXCar)(
        vehicle, sensor_builder, kinematics, environment);
  }
  internal::throwUnrecognizedVehicle(vehicle);
}

}  // namespace qalt
