/*
 * Covers how sensors are built from settings, grouped by kind, stepped in order and given the true
 * state of the vehicle. SensorSet holds plain pointers, while SensorStorage owns the sensors the
 * factory builds, so the two have to be filled and emptied together. Probe sensors append their
 * resets and updates to one shared list, which turns call order into something a test can compare.
 * The last test reads the kinematics on one thread while another thread writes them.
 */
#include "corelib/physics/sensor_set.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/report_writer.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/physics/tests/probe_sensor.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ProbeSensor;
using testing::ProbeSensorFactory;
using testing::sensorMap;
using ::testing::ThrowsMessage;

class SensorSetTest : public ::testing::Test {
 protected:
  // Declared ahead of the probes because their initializers below use it, and members are
  // initialized in order of declaration.
  std::shared_ptr<std::vector<std::string>> events_ = std::make_shared<std::vector<std::string>>();
  ProbeSensor imu_a_{"imu_a", events_};
  ProbeSensor imu_b_{"imu_b", events_};
  ProbeSensor baro_{"baro", events_};
  // Declared last and so destroyed first, while the sensors it points to still exist.
  SensorSet set_;
};

TEST_F(SensorSetTest, GroupsByKindInInsertionOrder) {
  set_.insert(&imu_a_, SensorKind::Imu);
  set_.insert(&baro_, SensorKind::Barometer);
  set_.insert(&imu_b_, SensorKind::Imu);

  EXPECT_EQ(set_.countOfKind(SensorKind::Imu), 2u);
  // The index counts within one kind, so the barometer inserted between the two IMUs doesn't shift
  // it.
  EXPECT_EQ(set_.getByKind(SensorKind::Imu, 0), &imu_a_);
  EXPECT_EQ(set_.getByKind(SensorKind::Imu, 1), &imu_b_);
  EXPECT_EQ(set_.countOfKind(SensorKind::Barometer), 1u);
  // A kind the vehicle does not carry.
  EXPECT_EQ(set_.countOfKind(SensorKind::Gps), 0u);
  // Index 0 of an absent kind gives null, while an index past the end of a kind that is present
  // throws, as the next check shows.
  EXPECT_EQ(set_.getByKind(SensorKind::Gps, 0), nullptr);
  EXPECT_THAT(
      [&] {
        set_.getByKind(SensorKind::Imu, 2);
      },
      ThrowsMessage<std::out_of_range>("invalid vector subscript"));
}

TEST_F(SensorSetTest, ResetsAndUpdatesEverySensorAndGuardsTheOrder) {
  set_.insert(&imu_a_, SensorKind::Imu);
  set_.insert(&baro_, SensorKind::Barometer);
  EXPECT_THAT(
      [&] {
        // The refused call reaches no sensor: the event list compared at the end starts with a
        // reset.
        set_.update();
      },
      ThrowsMessage<std::runtime_error>("reset() must be called first before update()"));

  // The second IMU arrives after the barometer, so insertion order and kind order differ.
  set_.insert(&imu_b_, SensorKind::Imu);
  set_.reset();
  set_.update();
  // Kinds step in kind order (barometer 1 before IMU 2), each kind's in insertion order, however
  // the inserts of kinds interleave.
  EXPECT_THAT(*events_, ElementsAre("baro reset", "imu_a reset", "imu_b reset", "baro update",
                                    "imu_a update", "imu_b update"));
}

TEST_F(SensorSetTest, ASecondResetBeforeTheFirstUpdateFailsBeforeTheSensorsAreReset) {
  set_.insert(&imu_a_, SensorKind::Imu);
  set_.reset();
  EXPECT_THAT(
      [&] {
        set_.reset();
      },
      ThrowsMessage<std::runtime_error>(
          "Multiple reset() calls detected without call to update()"));
  // One entry, not two: the order check runs before any sensor is touched.
  EXPECT_THAT(*events_, ElementsAre("imu_a reset"));
}

TEST_F(SensorSetTest, ReportsEverySensor) {
  set_.insert(&imu_a_, SensorKind::Imu);
  set_.insert(&baro_, SensorKind::Barometer);
  ReportWriter writer;
  // The report follows kind order too, so the barometer comes first although it was inserted
  // second. No reset() is needed before reporting.
  set_.writeReport(writer);
  EXPECT_EQ(writer.getOutput(), "Probe: baro\nProbe: imu_a\n");
}

TEST_F(SensorSetTest, RejectsNullSensorsAndUnknownKinds) {
  EXPECT_THAT(
      [&] {
        set_.insert(nullptr, SensorKind::Imu);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("null sensor")));
  EXPECT_THAT(
      [&] {
        // The cast compiles for any value in the range of the enum's underlying type, so insert()
        // has to check the kind at run time. Its message names both the number and the sensor.
        set_.insert(&imu_a_, static_cast<SensorKind>(7));
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("sensor kind 7 of \"imu_a\"")));
}

TEST_F(SensorSetTest, ClearDropsTheGroups) {
  set_.insert(&imu_a_, SensorKind::Imu);
  set_.clear();
  EXPECT_EQ(set_.countOfKind(SensorKind::Imu), 0u);
  // After clear() the kind counts as absent again, so the lookup gives null instead of throwing
  // for the index.
  EXPECT_EQ(set_.getByKind(SensorKind::Imu, 0), nullptr);
}

TEST(SensorFactory, BuildsEnabledRecordsInNameOrderIntoSetAndStorage) {
  ProbeSensorFactory factory;
  SensorSettingsMap map = sensorMap(
      {{"imu2", SensorKind::Imu}, {"baro", SensorKind::Barometer}, {"imu1", SensorKind::Imu}});
  // Of the five records only three are built: this disabled one and the null one below are skipped
  // without an error.
  map["off"] = createSensorSettings(static_cast<int>(SensorKind::Imu), "off", false);
  map["null"] = nullptr;
  SensorSet set;
  SensorStorage storage;
  factory.createSensorsFromSettings(map, set, storage);

  ASSERT_EQ(storage.size(), 3u);
  EXPECT_EQ(storage[0]->getSensorName(), "baro");
  EXPECT_EQ(set.countOfKind(SensorKind::Imu), 2u);
  // imu1 comes before imu2 although the list above names it last, because records are taken in
  // name order.
  EXPECT_EQ(set.getByKind(SensorKind::Imu, 0)->getSensorName(), "imu1");
  EXPECT_EQ(set.getByKind(SensorKind::Imu, 1)->getSensorName(), "imu2");
}

TEST(SensorFactory, ABuildErrorKeepsWhatWasBuiltBeforeIt) {
  // This factory makes only barometers. The a_ and b_ prefixes put the barometer ahead of the
  // lidar that fails.
  ProbeSensorFactory factory({SensorKind::Barometer});
  const SensorSettingsMap map =
      sensorMap({{"a_baro", SensorKind::Barometer}, {"b_lidar", SensorKind::Lidar}});
  SensorSet set;
  SensorStorage storage;
  EXPECT_THAT(
      [&] {
        factory.createSensorsFromSettings(map, set, storage);
      },
      ThrowsMessage<std::invalid_argument>("Unexpected sensor type"));
  // Nothing is rolled back on an error. The barometer remains in both the storage and the set, so
  // the two still agree.
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(set.countOfKind(SensorKind::Barometer), 1u);
}

TEST(SensorFactory, VehicleSetUpReplacesOldSensorsAndHandsOverTheGroundTruth) {
  // Inside qalt, plain testing:: means qalt::testing; names from GoogleTest need the leading ::.
  testing::BodyRig rig;
  ProbeSensorFactory factory;
  SensorSet set;
  SensorStorage storage;
  setUpVehicleSensors(factory, sensorMap({{"old", SensorKind::Imu}}), set, storage, &rig.kinematics,
                      &rig.environment);
  // A weak pointer watches the sensor without keeping it alive, so expired() below shows that its
  // last owner let go.
  const std::weak_ptr<SimSensor> old_sensor = storage.front();

  // The second call has to empty the set along with the storage, or the set would point to a
  // destroyed IMU.
  setUpVehicleSensors(factory, sensorMap({{"new", SensorKind::Barometer}}), set, storage,
                      &rig.kinematics, &rig.environment);
  EXPECT_TRUE(old_sensor.expired());
  EXPECT_EQ(set.countOfKind(SensorKind::Imu), 0u);
  ASSERT_EQ(set.countOfKind(SensorKind::Barometer), 1u);
  // The cast is valid because ProbeSensorFactory builds nothing but ProbeSensor objects.
  auto* probe = static_cast<ProbeSensor*>(set.getByKind(SensorKind::Barometer, 0));
  EXPECT_EQ(probe->initialized_kinematics, &rig.kinematics);
  EXPECT_EQ(probe->initialized_environment, &rig.environment);
}

TEST(SimSensor, NeedsItsGroundTruth) {
  ProbeSensor probe("p", std::make_shared<std::vector<std::string>>());
  EXPECT_THAT(
      [&] {
        probe.initialize(nullptr, nullptr);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("Sensor \"p\" needs")));
}

// Reads the ground truth each update and counts states that mix two writes.
class TruthReader : public SimSensor {
 public:
  TruthReader() : SimSensor("truth") {}
  void update() override {
    SimSensor::update();
    // Takes the whole state in one call. Fetching position and velocity separately could fall on
    // either side of a write, even if each read were complete.
    const BodyKinematics state = groundTruthKinematics();
    const float mark = state.position.x();
    // The writer gives all six components the same number, so any component that differs from the
    // first comes from another write.
    if (state.position != Vec3f::Constant(mark) || state.linear_velocity != Vec3f::Constant(mark)) {
      ++torn;
    }
  }
  void writeReport(ReportWriter& /*writer*/) override {}
  // A plain int is enough, since only the reading thread changes it and the same thread checks it.
  int torn = 0;

 protected:
  void doReset() override {}
};

TEST(SimSensor, ReadsWholeStatesWhileAnotherThreadSetsThem) {
  Kinematics holder;
  // Braces are needed here: with parentheses this line would declare a function.
  EnvironmentModel environment{LocalEnvironment()};
  TruthReader reader;
  // Ground truth has to be in place before the first update() reads it, and reset() comes before
  // that update as well.
  reader.initialize(&holder, &environment);
  reader.reset();
  // Atomic because the writer thread sets it while the loop below polls it.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      BodyKinematics state;
      // Whole numbers up to 19,999 are exact in a float, so each write has its own distinct value.
      state.position = Vec3f::Constant(static_cast<float>(i));
      state.linear_velocity = state.position;
      holder.setState(state);
    }
    done = true;
  });
  int reads = 0;
  // The second condition guarantees at least one read, even if the writer finishes before the loop
  // starts.
  while (!done || reads == 0) {
    reader.update();
    ++reads;
  }
  // A std::thread must be joined before it is destroyed, or the program terminates.
  writer.join();
  EXPECT_EQ(reader.torn, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace qalt
