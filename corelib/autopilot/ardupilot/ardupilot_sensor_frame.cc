/*
 * Gathers one step's readings into the frame that becomes ArduPilot's JSON line, leaving the GPS,
 * distances and lidar unset when the vehicle has no such sensor.
 */
#include "corelib/autopilot/ardupilot/ardupilot_sensor_frame.h"

#include <cstdint>

#include "corelib/foundation/global_clock.h"

namespace qalt {

ArduPilotSensorFrame readArduPilotSensorFrame(const VehicleApiBase& vehicle,
                                              const SensorSet& sensors) {
  ArduPilotSensorFrame frame;
  // Whole microseconds, rounded down: 1999 ns gives 1.
  frame.timestamp_us = static_cast<uint64_t>(getGlobalClock()->nowNanos()) / 1000;
  frame.imu = vehicle.getImuData("");
  if (sensors.countOfKind(SensorKind::Gps) > 0) {
    frame.gps = vehicle.getGpsData("");
  }
  frame.distances = externalDistances(sensors);
  frame.lidar = externalLidarCloud(sensors);
  return frame;
}

}  // namespace qalt
