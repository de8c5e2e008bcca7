/*
 * Stands in for a vehicle's control API in server tests: a call is noted in a recorder, then
 * answered from that recorder or by the base class's sensor lookup. Sensors with preset readings
 * go in first through addSensor. One mutex and one condition variable tie together the thread held
 * in armDisarm, the test thread waiting for it to get there and the thread that cancels it. The
 * order for that is holdCommands, armDisarm on another thread, waitUntilHeld, then cancelLastTask.
 */
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/api/tests/call_recorder.h"
#include "corelib/control/vehicle_api_base.h"
#include "corelib/physics/sensor_set.h"
#include "corelib/sensors/barometer_base.h"
#include "corelib/sensors/distance_sensor_base.h"
#include "corelib/sensors/gps_base.h"
#include "corelib/sensors/imu_base.h"
#include "corelib/sensors/lidar_base.h"
#include "corelib/sensors/magnetometer_base.h"

namespace qalt::testing {

// A sensor whose output the test sets.
template <typename KindBase, typename Record>
class SetOutputSensor : public KindBase {
 public:
  // `this->` is needed below because setOutput comes from a base that depends on a template
  // parameter, where an unqualified name would not be looked up.
  SetOutputSensor(std::string name, const Record& output) : KindBase(std::move(name)) {
    this->setOutput(output);
  }

 protected:
  void doReset() override {}
};

// Hands its data over by publishOutput, where the template above uses setOutput. The constructor
// takes the same name and output pair, so addSensor can build either.
class SetOutputLidar : public LidarBase {
 public:
  SetOutputLidar(std::string name, LidarData output) : LidarBase(std::move(name)) {
    publishOutput(output);
  }

 protected:
  void doReset() override {}
};

// A vehicle control API that records its operations in `calls`, answers what the test set
// there, and reads its sensors through the real lookup by name over the sensors added.
// `armDisarm` may be held until `cancelLastTask`, as a running command is.
class RecordingVehicleApi : public VehicleApiBase {
 public:
  // Mutable because const getters such as getHomeGeoPoint record their calls too.
  mutable CallRecorder calls;

  void enableApiControl(bool is_enabled) override { calls.record("enableApiControl", is_enabled); }
  bool isApiControlEnabled() const override {
    calls.record("isApiControlEnabled");
    return calls.result<bool>("isApiControlEnabled");
  }
  bool armDisarm(bool arm) override {
    calls.record("armDisarm", arm);
    // An int is not a std::exception, so it passes the handlers in bindWireMethod and reaches
    // whatever catches it further out.
    if (throws_non_standard) {
      throw 42;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold_commands_) {
      // Counted under the mutex and then announced, so waitUntilHeld cannot miss it. The wait
      // gives the mutex up while it sleeps, which lets cancelLastTask and further held calls in.
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] {
        return cancelled_;
      });
      --held_;
      throw VehicleMoveException("armDisarm was cancelled");
    }
    return calls.result<bool>("armDisarm");
  }
  GeoPoint getHomeGeoPoint() const override {
    calls.record("getHomeGeoPoint");
    return calls.result<GeoPoint>("getHomeGeoPoint");
  }
  void cancelLastTask() override {
    calls.record("cancelLastTask");
    // Nothing sets cancelled_ back, so a held armDisarm that starts after this throws without
    // sleeping. Held calls and waitUntilHeld share one condition variable, hence notify_all:
    // notify_one might wake the wrong waiter.
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

  const SensorSet& getSensors() const override { return sensors_; }
  BarometerData getBarometerData(const std::string& name) const override {
    calls.record("getBarometerData", name);
    return VehicleApiBase::getBarometerData(name);
  }
  ImuData getImuData(const std::string& name) const override {
    calls.record("getImuData", name);
    return VehicleApiBase::getImuData(name);
  }
  GpsData getGpsData(const std::string& name) const override {
    calls.record("getGpsData", name);
    return VehicleApiBase::getGpsData(name);
  }
  MagnetometerData getMagnetometerData(const std::string& name) const override {
    calls.record("getMagnetometerData", name);
    return VehicleApiBase::getMagnetometerData(name);
  }
  DistanceSensorData getDistanceSensorData(const std::string& name) const override {
    calls.record("getDistanceSensorData", name);
    return VehicleApiBase::getDistanceSensorData(name);
  }
  LidarData getLidarData(const std::string& name) const override {
    calls.record("getLidarData", name);
    return VehicleApiBase::getLidarData(name);
  }

  template <typename Sensor, typename Output>
  void addSensor(SensorKind kind, const std::string& name, const Output& output) {
    auto sensor = std::make_shared<Sensor>(name, output);
    // The set gets a raw pointer while storage_ keeps the sensor alive. No lock is taken, so add
    // sensors before calls run on other threads.
    sensors_.insert(sensor.get(), kind);
    storage_.push_back(std::move(sensor));
  }

  // From now on armDisarm waits until cancelLastTask.
  void holdCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_commands_ = true;
  }
  // Waits for calls held at the same time, not for a running total. With a count of 2, the first
  // held call wakes it, 1 >= 2 fails and it sleeps on; there is no timeout.
  void waitUntilHeld(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return held_ >= count;
    });
  }

  bool throws_non_standard = false;

 protected:
  void doReset() override {}

 private:
  SensorSet sensors_;
  std::vector<std::shared_ptr<SimSensor>> storage_;
  // Guards hold_commands_, cancelled_ and held_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_commands_ = false;
  bool cancelled_ = false;
  int held_ = 0;
};

}  // namespace qalt::testing
