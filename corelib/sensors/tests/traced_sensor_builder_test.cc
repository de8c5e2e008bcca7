/*
 * Checks that the builder makes traced distance sensors and lidars, passes other kinds to its base
 * class, and lets a lidar's settings error reach the caller. The first test builds a whole
 * settings map and then samples the sensors in a rig; the second calls buildSensor directly.
 * FakeWorldTracer stands in for the engine world and records the traces asked of it. Inside this
 * namespace plain testing:: is qalt's own helper namespace, so GoogleTest's names need the leading
 * ::.
 */
#include "corelib/sensors/traced_sensor_builder.h"

#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/sensor_set.h"
#include "corelib/sensors/barometer_sensor.h"
#include "corelib/sensors/tests/fake_world_tracer.h"
#include "corelib/sensors/tests/sensor_rig.h"
#include "corelib/sensors/traced_distance_sensor.h"
#include "corelib/sensors/traced_lidar_sensor.h"

namespace qalt {
namespace {

using testing::FakeWorldTracer;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr WorldActorId kVehicle = 9;

std::shared_ptr<SensorSettings> record(SensorKind kind, const char* name, bool enabled = true) {
  return createSensorSettings(static_cast<int>(kind), name, enabled);
}

TEST(TracedSensorBuilder, BuildsTracedDistanceSensorsAndLidarsAndLeavesTheRestToTheBase) {
  FakeWorldTracer tracer;
  const TracedSensorBuilder builder(tracer, kVehicle, NedEngineTransform(), "Car");
  SensorSettingsMap map;
  map["a_lidar"] = record(SensorKind::Lidar, "a_lidar");
  map["b_range"] = record(SensorKind::Distance, "b_range");
  map["c_baro"] = record(SensorKind::Barometer, "c_baro");
  map["d_off"] = record(SensorKind::Lidar, "d_off", false);
  SensorSet set;
  SensorStorage storage;
  builder.createSensorsFromSettings(map, set, storage);

  // Four records give three sensors, as d_off is disabled.
  ASSERT_EQ(storage.size(), 3u);
  auto* lidar = dynamic_cast<TracedLidarSensor*>(set.getByKind(SensorKind::Lidar, 0));
  // An assertion that stops the test, because the lines below dereference the pointer.
  ASSERT_NE(lidar, nullptr);
  EXPECT_EQ(set.countOfKind(SensorKind::Lidar), 1u);
  EXPECT_EQ(lidar->getSensorName(), "a_lidar");
  // Built for the builder's sim mode: the car's vertical field of view.
  EXPECT_EQ(lidar->getChannelElevations().front(), 10);
  EXPECT_NE(dynamic_cast<TracedDistanceSensor*>(set.getByKind(SensorKind::Distance, 0)), nullptr);
  EXPECT_NE(dynamic_cast<BarometerSensor*>(set.getByKind(SensorKind::Barometer, 0)), nullptr);

  // The sensors trace as the vehicle: its own actor is passed by.
  testing::SensorRig rig(0.02);
  rig.attach(*lidar);
  lidar->reset();
  // Index 1 is b_range: the test counts on sensors being stored in the order of their map keys.
  rig.attach(*storage[1]);
  storage[1]->reset();
  // One trace for both resets together: a distance sample costs a single line trace, so the
  // lidar's reset must add none.
  ASSERT_EQ(tracer.traces().size(), 1u);
  EXPECT_EQ(tracer.traces()[0].ignore_actor, kVehicle);
}

// The lidar's scan divides by the channel count, so zero channels has to be refused at
// construction.
TEST(TracedSensorBuilder, BadLidarSettingsFailTheBuild) {
  FakeWorldTracer tracer;
  const TracedSensorBuilder builder(tracer, kVehicle, NedEngineTransform(), "Multirotor");
  auto lidar = record(SensorKind::Lidar, "l");
  lidar->settings.loadJsonString(R"({"NumberOfChannels": 0})");
  // The lambda delays the call until the matcher runs it and can catch the exception.
  EXPECT_THAT(
      [&] {
        builder.buildSensor(*lidar);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("NumberOfChannels is 0")));
}

}  // namespace
}  // namespace qalt
