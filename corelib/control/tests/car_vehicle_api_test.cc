// A car API built on the shared car records: what it keeps, what it refuses, and whole copies
// across threads.

#include "corelib/control/car_vehicle_api.h"

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/car_records.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;

// Smallest concrete car API: the control and state calls go straight to CarRecords, so the tests
// below exercise its checks and its whole-record copies. Arming, home point and reset are stubs
// with no effect on the records.
class RecordsCarApi : public CarVehicleApi {
 public:
  void enableApiControl(bool is_enabled) override { enabled_ = is_enabled; }
  bool isApiControlEnabled() const override { return enabled_; }
  bool armDisarm(bool /*arm*/) override { return true; }
  GeoPoint getHomeGeoPoint() const override { return GeoPoint(); }

  void setCarControls(const CarControls& controls) override { records_.setControls(controls); }
  void storeCarState(const CarState& state) override { records_.setState(state); }
  CarState getCarState() const override { return records_.state(); }
  CarControls getCarControls() const override { return records_.controls(); }

 protected:
  void doReset() override {}

 private:
  bool enabled_ = false;
  CarRecords records_;
};

// Derives the three analog values from one base so that they differ from each other and a mixed-up
// field shows: 0.5 gives throttle 0.5, steering -0.25 and brake 0.125. gear_immediate is false
// because its default is true, so a setter that dropped it would be noticed.
CarControls distinctControls(float base) {
  CarControls controls;
  controls.throttle = base;
  controls.steering = -base / 2;
  controls.brake = base / 4;
  controls.handbrake = true;
  controls.is_manual_gear = true;
  controls.manual_gear = -1;
  controls.gear_immediate = false;
  return controls;
}

// Compares floats exactly, since the records are expected to store and return values without
// arithmetic. A field added to CarControls needs its own line here, or losing it would go
// unnoticed.
void expectSameControls(const CarControls& actual, const CarControls& expected) {
  EXPECT_EQ(actual.throttle, expected.throttle);
  EXPECT_EQ(actual.steering, expected.steering);
  EXPECT_EQ(actual.brake, expected.brake);
  EXPECT_EQ(actual.handbrake, expected.handbrake);
  EXPECT_EQ(actual.is_manual_gear, expected.is_manual_gear);
  EXPECT_EQ(actual.manual_gear, expected.manual_gear);
  EXPECT_EQ(actual.gear_immediate, expected.gear_immediate);
}

TEST(CarVehicleApi, DefaultsAndEveryFieldKept) {
  RecordsCarApi api;
  const CarControls defaults = api.getCarControls();
  EXPECT_EQ(defaults.throttle, 0);
  EXPECT_FALSE(defaults.is_manual_gear);
  EXPECT_TRUE(defaults.gear_immediate);
  const CarState initial = api.getCarState();
  // Compared with a tolerance, unlike the plain stored values, which must match exactly.
  EXPECT_TRUE(initial.kinematics_estimated.orientation.isApprox(Quatf::Identity()));
  EXPECT_EQ(initial.timestamp, 0u);

  const CarControls set = distinctControls(0.5f);
  api.setCarControls(set);
  CarState state;
  state.speed = -3.5f;
  state.gear = -1;
  state.rpm = 1200;
  state.maxrpm = 7000;
  state.handbrake = true;
  state.kinematics_estimated.position = Vec3f(1, 2, 3);
  state.timestamp = 42;
  api.storeCarState(state);
  // A car has no running command to cancel.
  api.cancelLastTask();

  expectSameControls(api.getCarControls(), set);
  const CarState got = api.getCarState();
  EXPECT_EQ(got.speed, -3.5f);
  EXPECT_EQ(got.gear, -1);
  EXPECT_EQ(got.rpm, 1200);
  EXPECT_EQ(got.maxrpm, 7000);
  EXPECT_TRUE(got.handbrake);
  EXPECT_EQ(got.kinematics_estimated.position, Vec3f(1, 2, 3));
  EXPECT_EQ(got.timestamp, 42u);
}

TEST(CarVehicleApi, NonFiniteControlsRefusedAndPreviousKept) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Pairs each member with the name that the exception text must contain, so one loop can spoil a
  // different field each time. NaN and both infinities are covered.
  const struct {
    const char* field;
    float CarControls::*member;
    float value;
  } cases[] = {
      {"throttle", &CarControls::throttle, nan},
      {"steering", &CarControls::steering, inf},
      {"brake", &CarControls::brake, -inf},
      {"throttle", &CarControls::throttle, -inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    RecordsCarApi api;
    const CarControls kept = distinctControls(0.25f);
    api.setCarControls(kept);
    // The analog values differ from the kept ones (throttle 0.75 against 0.25), so a setter that
    // stored some fields before refusing would fail the comparison after the catch.
    CarControls bad = distinctControls(0.75f);
    bad.*c.member = c.value;
    try {
      api.setCarControls(bad);
      // Records the failure without leaving the test, so the check of the kept controls still
      // runs.
      ADD_FAILURE() << "non-finite controls were taken";
    } catch (const VehicleApiBase::VehicleControllerException& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.field));
    }
    expectSameControls(api.getCarControls(), kept);
  }
}

// Two writers flip between records whose fields all differ; every copy a reader takes must be
// one of them whole, never a throttle of one with the gear of the other.
TEST(CarVehicleApi, ReadersSeeWholeRecordsWhileWritten) {
  RecordsCarApi api;
  const CarControls a = distinctControls(0.25f);
  // The fields not set here keep their defaults; gear_immediate is therefore true, against false
  // in the other record.
  CarControls b;
  b.throttle = -0.75f;
  b.steering = 1;
  b.brake = 1;
  b.manual_gear = 3;
  CarState state_a;
  state_a.speed = 1;
  state_a.gear = 1;
  state_a.timestamp = 1;
  CarState state_b;
  state_b.speed = -2;
  state_b.gear = -1;
  state_b.timestamp = 2;
  // Both records are stored before any thread starts. Otherwise a reader could fetch the defaults,
  // which match neither pair, and count them as torn.
  api.setCarControls(a);
  api.storeCarState(state_a);

  constexpr int kWrites = 20000;
  std::atomic<bool> writing{true};
  std::thread controls_writer([&] {
    // Even passes store b and odd ones a, so the record changes on every write after the first.
    for (int i = 0; i < kWrites; ++i) api.setCarControls(i % 2 ? a : b);
  });
  // Controls and state have separate writers, so a reader may see any pairing of the two; only
  // each record on its own has to be whole.
  std::thread state_writer([&] {
    for (int i = 0; i < kWrites; ++i) api.storeCarState(i % 2 ? state_a : state_b);
  });
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // Readers loop until the flag drops, so they overlap the writers for as long as those run.
      while (writing.load()) {
        const CarControls c = api.getCarControls();
        const bool whole_a = c.throttle == a.throttle && c.manual_gear == a.manual_gear &&
                             c.handbrake == a.handbrake && c.gear_immediate == a.gear_immediate;
        const bool whole_b = c.throttle == b.throttle && c.manual_gear == b.manual_gear &&
                             c.handbrake == b.handbrake && c.gear_immediate == b.gear_immediate;
        const CarState s = api.getCarState();
        const bool state_whole = (s.gear == 1 && s.speed == 1 && s.timestamp == 1) ||
                                 (s.gear == -1 && s.speed == -2 && s.timestamp == 2);
        // Counts instead of asserting in the thread; a pass adds at most one, even if both copies
        // are mixed. The total is checked once every thread has been joined.
        if (!(whole_a || whole_b) || !state_whole)
          torn.fetch_add(1);
      }
    });
  }
  // The order matters: the writers finish first, then the flag is cleared, and only then are the
  // readers joined. Joining the readers before clearing the flag would wait forever.
  controls_writer.join();
  state_writer.join();
  writing.store(false);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace qalt
