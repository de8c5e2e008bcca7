#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/report_writer.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {
namespace testing {

// A sensor that writes what happens to it into a shared event list ("<name> reset",
// "<name> update") and reports one line with its name.
class ProbeSensor : public SimSensor {
 public:
  ProbeSensor(std::string name, std::shared_ptr<std::vector<std::string>> events)
      : SimSensor(std::move(name)), events_(std::move(events)) {}

  void update() override {
    SimSensor::update();
    events_->push_back(getSensorName() + " update");
  }
  void writeReport(ReportWriter& writer) override { writer.writeValue("Probe", getSensorName()); }

  void initialize(const Kinematics* kinematics, const EnvironmentModel* environment) override {
    SimSensor::initialize(kinematics, environment);
    initialized_kinematics = kinematics;
    initialized_environment = environment;
  }

  const Kinematics* initialized_kinematics = nullptr;
  const EnvironmentModel* initialized_environment = nullptr;

 protected:
  void doReset() override { events_->push_back(getSensorName() + " reset"); }

 private:
  std::shared_ptr<std::vector<std::string>> events_;
};

// Builds a probe for the kinds it is told to make; other kinds are "Unexpected sensor type".
class ProbeSensorFactory : public SensorFactory {
 public:
  explicit ProbeSensorFactory(std::vector<SensorKind> kinds = {SensorKind::Imu,
                                                               SensorKind::Barometer})
      : events(std::make_shared<std::vector<std::string>>()), kinds_(std::move(kinds)) {}

  std::shared_ptr<SimSensor> buildSensor(const SensorSettings& settings) const override {
    for (SensorKind kind : kinds_) {
      if (kind == settings.sensor_type) {
        return std::make_shared<ProbeSensor>(settings.sensor_name, events);
      }
    }
    throw std::invalid_argument("Unexpected sensor type");
  }

  // Shared by every probe the factory makes.
  std::shared_ptr<std::vector<std::string>> events;

 private:
  std::vector<SensorKind> kinds_;
};

// A sensor map of enabled records.
inline SensorSettingsMap sensorMap(const std::vector<std::pair<std::string, SensorKind>>& entries) {
  SensorSettingsMap map;
  for (const auto& entry : entries) {
    map[entry.first] = createSensorSettings(static_cast<int>(entry.second), entry.first, true);
  }
  return map;
}

}  // namespace testing
}  // namespace qalt
