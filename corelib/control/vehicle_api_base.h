#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/rc_data.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/sensor_set.h"
#include "corelib/physics/sim_sensor.h"
#include "corelib/physics/vehicle_actuation_api.h"
#include "corelib/sensors/barometer_base.h"
#include "corelib/sensors/distance_sensor_base.h"
#include "corelib/sensors/gps_base.h"
#include "corelib/sensors/imu_base.h"
#include "corelib/sensors/lidar_base.h"
#include "corelib/sensors/magnetometer_base.h"

namespace qalt {

// The control interface of one vehicle, shared by every vehicle kind: API control, arming, the
// home point, cancelling the running command, remote-control data and sensor data by sensor
// name. The RPC servers call it from their worker threads while the vehicle's owner resets and
// updates it on the simulation thread; the base itself takes no lock and keeps no state.
class VehicleApiBase : public VehicleActuationApi {
 public:
  // A failed lookup or a refused vehicle operation.
  class VehicleControllerException : public std::runtime_error {
   public:
    explicit VehicleControllerException(const std::string& message) : std::runtime_error(message) {}
  };

  // An operation this vehicle does not support.
  class VehicleCommandNotImplementedException : public VehicleControllerException {
   public:
    explicit VehicleCommandNotImplementedException(const std::string& message)
        : VehicleControllerException(message) {}
  };

  // A move that was refused or failed.
  class VehicleMoveException : public VehicleControllerException {
   public:
    explicit VehicleMoveException(const std::string& message)
        : VehicleControllerException(message) {}
  };

  virtual void enableApiControl(bool is_enabled) = 0;
  virtual bool isApiControlEnabled() const = 0;
  // Returns whether the vehicle accepted the change.
  virtual bool armDisarm(bool arm) = 0;
  // A component is NaN while no home is known.
  virtual GeoPoint getHomeGeoPoint() const = 0;

  // Asks the running command to stop; any thread. The base has no commands and does nothing.
  virtual void cancelLastTask() {}
  // Ends for good every wait of the vehicle on its autopilot (a lock-step reply), so a thread
  // stepping it can be joined; the vehicle never waits for it again. Any thread. The base never
  // waits.
  virtual void endAutopilotWaits() {}
  // True when a step of the vehicle waits for its autopilot's reply however long it takes (a
  // lock-step exchange without a time limit). The base never waits.
  virtual bool stepsWaitForAutopilot() const { return false; }
  // True while a step of the vehicle is held up waiting for its autopilot's reply, past the
  // first wait for it. Any thread.
  virtual bool isWaitingForAutopilot() const { return false; }
  // The base is always ready and leaves the message untouched.
  virtual bool isReadyToFly(std::string& message) const;
  virtual bool isArmable() const { return true; }
  // Lets a connector check its link; nothing in the base.
  virtual void pollTelemetry() {}
  // Game thread: asks ahead for what a frame's calls read (the status lines, the remote
  // control's count, the rotor states), in two stages a loop over many vehicles takes in turn,
  // the second once the first's lines have come. Nothing in the base.
  virtual void prefetchFrame(int /*stage*/) const {}

  // Throw VehicleCommandNotImplementedException unless a vehicle supplies actuators.
  float getActuation(unsigned actuator_index) override;
  virtual size_t getActuatorCount() const;

  // Appends pending status lines to `messages`; the base has none.
  virtual void drainStatusMessages(std::vector<std::string>& messages);
  // True when every status line was already written to the log as it came, so whoever shows
  // the lines on screen need not repeat them on the console. The base logs none of them.
  virtual bool logsStatusMessages() const { return false; }

  // A copy of the latest remote-control record; the base returns the all-zero record that is
  // neither initialised nor valid.
  virtual RCData readRCData() const;
  // Returns whether the record was taken; the base takes none.
  virtual bool writeRCData(const RCData& data);
  // Counts each write of the record as it begins and as it ends, so that a writer can tell that
  // nobody wrote beside its own write (two more) or since; none where writes are not counted.
  virtual std::optional<uint64_t> countRCWrites() const { return std::nullopt; }

  // The vehicle's sensors; throws VehicleCommandNotImplementedException unless the vehicle has a
  // sensor set.
  virtual const SensorSet& getSensors() const;

  // A copy of the current reading of the named sensor of each kind; an empty name means the
  // first sensor of the kind. Throws VehicleControllerException when the vehicle has no such
  // sensor. Any thread: the copy is taken under the sensor's own lock.
  virtual BarometerData getBarometerData(const std::string& sensor_name) const;
  virtual ImuData getImuData(const std::string& sensor_name) const;
  virtual GpsData getGpsData(const std::string& sensor_name) const;
  virtual MagnetometerData getMagnetometerData(const std::string& sensor_name) const;
  virtual DistanceSensorData getDistanceSensorData(const std::string& sensor_name) const;
  virtual LidarData getLidarData(const std::string& sensor_name) const;

  // The first sensor of the kind whose name matches (any, for an empty name), in the set's
  // order; null when none does.
  const SimSensor* findSensorByName(const std::string& sensor_name, SensorKind kind) const;
};

}  // namespace qalt
