// What every vehicle API gets from the bases: defaults, refusals and their texts, state
// snapshots and controller-gain shortcuts.

#include "corelib/control/vehicle_api_base.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/tests/fake_multirotor_api.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using testing::FakeMultirotorApi;
using ::testing::ThrowsMessage;

// A vehicle that supplies only what every vehicle API must.
class MinimalVehicleApi : public VehicleApiBase {
 public:
  void enableApiControl(bool is_enabled) override { enabled_ = is_enabled; }
  bool isApiControlEnabled() const override { return enabled_; }
  bool armDisarm(bool /*arm*/) override { return true; }
  GeoPoint getHomeGeoPoint() const override { return GeoPoint(); }

 protected:
  void doReset() override {}

 private:
  bool enabled_ = false;
};

// The message and the list start with contents of their own, so that leaving them alone can be
// told from clearing them. A vehicle that has nothing to report counts as ready and armable.
TEST(VehicleApiBase, DefaultsOfAVehicleWithoutExtras) {
  MinimalVehicleApi api;
  std::string message = "untouched";
  EXPECT_TRUE(api.isReadyToFly(message));
  EXPECT_EQ(message, "untouched");
  EXPECT_TRUE(api.isArmable());
  std::vector<std::string> lines{"kept"};
  api.drainStatusMessages(lines);
  EXPECT_THAT(lines, ElementsAre("kept"));
  // These four calls have no result to check: they pass by returning, as an exception would fail
  // the test.
  api.cancelLastTask();
  api.pollTelemetry();
  api.reset();
  api.update();
}

TEST(VehicleApiBase, RemoteControlDefaultsAndRefusesWrites) {
  MinimalVehicleApi api;
  // The values differ from the defaults checked below, so a base that kept the refused write would
  // show it in the stamp, the pitch or the validity.
  RCData written;
  written.timestamp = 99;
  written.pitch = 0.5f;
  written.is_valid = true;
  EXPECT_FALSE(api.writeRCData(written));
  const RCData read = api.readRCData();
  EXPECT_FALSE(read.is_valid);
  EXPECT_FALSE(read.is_initialized);
  EXPECT_EQ(read.timestamp, 0u);
  EXPECT_EQ(read.pitch, 0);
  // Nobody can tell a write is the last when they are not counted.
  EXPECT_FALSE(api.countRCWrites().has_value());
}

// Each text carries the name of the operation that was called. The wording differs between the
// vehicle and the multirotor refusal, but the exception type is the same, so one handler catches
// both.
TEST(VehicleApiBase, UnsupportedOperationsNameThemselves) {
  MinimalVehicleApi api;
  using NotImplemented = VehicleApiBase::VehicleCommandNotImplementedException;
  EXPECT_THAT(
      [&] {
        api.getActuation(0);
      },
      ThrowsMessage<NotImplemented>("getActuation API is not supported for this vehicle"));
  EXPECT_THAT(
      [&] {
        api.getActuatorCount();
      },
      ThrowsMessage<NotImplemented>("getActuatorCount API is not supported for this vehicle"));
  // The minimal vehicle will not do here, because `moveByRC` is refused with the multirotor's own
  // text.
  FakeMultirotorApi multirotor;
  EXPECT_THAT(
      [&] {
        multirotor.moveByRC(RCData());
      },
      ThrowsMessage<NotImplemented>("moveByRC API is not implemented for this multirotor"));
}

// Throwing an object copies it, so the text and the verdict must both survive a copy. The throws
// then check that a handler for a broader type still catches the narrower one: an unsafe move as a
// move or a controller error, an unimplemented command as a controller error, and that as a
// `std::runtime_error`.
TEST(VehicleApiBase, ExceptionFamilyCopiesAndCatchesThroughItsBases) {
  SafetyVerdict verdict;
  verdict.is_safe = false;
  verdict.reason = kSafetyReasonObstacle;
  const MultirotorApiBase::UnsafeMoveException original(verdict, "blocked");
  const MultirotorApiBase::UnsafeMoveException copy = original;
  EXPECT_STREQ(copy.what(), "blocked");
  EXPECT_EQ(copy.verdict.reason, kSafetyReasonObstacle);
  EXPECT_THROW(throw copy, VehicleApiBase::VehicleMoveException);
  EXPECT_THROW(throw copy, VehicleApiBase::VehicleControllerException);
  EXPECT_THROW(throw VehicleApiBase::VehicleCommandNotImplementedException("x"),
               VehicleApiBase::VehicleControllerException);
  EXPECT_THROW(throw VehicleApiBase::VehicleControllerException("x"), std::runtime_error);
}

// One gains shortcut of the API: `call` invokes it with the three gain lists, and `kind` is the
// controller type that the fake must then have recorded.
struct GainsCase {
  const char* name;
  std::function<void(MultirotorApiBase&, const std::vector<float>&, const std::vector<float>&,
                     const std::vector<float>&)>
      call;
  uint8_t kind;
};

class ControllerGains : public ::testing::TestWithParam<GainsCase> {};

// The lists have three, one and no elements, so a shortcut that swapped two of them would be
// caught. It also shows that they arrive at their own length, with no padding, and that an empty
// list is accepted.
TEST_P(ControllerGains, ReachTheFirmwareWithTheirKind) {
  FakeMultirotorApi api;
  GetParam().call(api, {1, 2, 3}, {0.1f}, {});
  const auto calls = api.gainsCalls();
  // An assertion that stops the test, because `calls[0]` below may not be read from an empty list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].controller_type, GetParam().kind);
  EXPECT_THAT(calls[0].kp, ElementsAre(1, 2, 3));
  EXPECT_THAT(calls[0].ki, ElementsAre(0.1f));
  EXPECT_TRUE(calls[0].kd.empty());
}

// The four expected kinds are all different, 2 to 5, so a shortcut that sent another one's number
// would fail its case.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, ControllerGains,
    ::testing::Values(
        GainsCase{"AngleLevel",
                  [](MultirotorApiBase& api, const auto& p, const auto& i, const auto& d) {
                    api.setAngleLevelControllerGains(p, i, d);
                  },
                  2},
        GainsCase{"AngleRate",
                  [](MultirotorApiBase& api, const auto& p, const auto& i, const auto& d) {
                    api.setAngleRateControllerGains(p, i, d);
                  },
                  3},
        GainsCase{"Velocity",
                  [](MultirotorApiBase& api, const auto& p, const auto& i, const auto& d) {
                    api.setVelocityControllerGains(p, i, d);
                  },
                  4},
        GainsCase{"Position",
                  [](MultirotorApiBase& api, const auto& p, const auto& i, const auto& d) {
                    api.setPositionControllerGains(p, i, d);
                  },
                  5}),
    [](const ::testing::TestParamInfo<GainsCase>& info) {
      return info.param.name;
    });

// A multirotor whose readiness and remote control say something.
class ReportingFake : public FakeMultirotorApi {
 public:
  // The answers here and in `isArmable` are the opposite of the `VehicleApiBase` defaults, so the
  // state can only show them if it is built through the virtual calls.
  bool isReadyToFly(std::string& message) const override {
    message = "waiting for home";
    return false;
  }
  bool isArmable() const override { return false; }
  RCData readRCData() const override {
    RCData rc;
    rc.throttle = 0.75f;
    rc.is_valid = true;
    return rc;
  }
};

// Checks that one snapshot gathers what the separate queries report, readiness text included.
TEST(MultirotorState, AssemblesTheQueries) {
  ReportingFake api;
  BodyKinematics flying;
  flying.position = Vec3f(1, 2, -10);
  flying.linear_velocity = Vec3f(0, 1, 0);
  api.setKinematics(flying);
  // Half a second at 1 along y takes the position from 2 to 2.5, while x and z stay put. These
  // numbers are exact in binary, so the checks below can use plain equality.
  api.advance(0.5);

  const MultirotorState state = api.getMultirotorState();
  EXPECT_FALSE(state.collision.has_collided);
  EXPECT_EQ(state.kinematics_estimated.position, Vec3f(1, 2.5f, -10));
  EXPECT_EQ(state.kinematics_estimated.linear_velocity, Vec3f(0, 1, 0));
  EXPECT_EQ(state.gps_location.altitude, 122);
  EXPECT_EQ(state.timestamp, api.now());
  EXPECT_EQ(state.landed_state, LandedState::Flying);
  EXPECT_EQ(state.rc_data.throttle, 0.75f);
  EXPECT_FALSE(state.ready);
  EXPECT_EQ(state.ready_message, "waiting for home");
  EXPECT_FALSE(state.can_arm);
}

// Before anything is set, the record is empty with stamp 0, which the concurrent test below relies
// on to spot a read that came too early.
TEST(RotorStates, AreHandedOutAsCopies) {
  FakeMultirotorApi api;
  EXPECT_TRUE(api.getRotorStates().rotors.empty());
  EXPECT_EQ(api.getRotorStates().timestamp, 0u);

  RotorStates states;
  states.rotors = {{100, 2, 0.1f}, {110, 3, -0.1f}};
  states.timestamp = 42;
  api.setRotorStates(states);
  RotorStates copy = api.getRotorStates();
  // Changes the local copy alone. The next read must still give 100, or callers would be sharing
  // the API's own record.
  copy.rotors[0].speed = -1;
  EXPECT_EQ(api.getRotorStates().rotors[0].speed, 100);
  EXPECT_EQ(api.getRotorStates().rotors[1].thrust, 3);
  EXPECT_EQ(api.getRotorStates().timestamp, 42u);
}

// The writer derives every checked part of a record from one number, so a reader can tell if parts
// of two records were mixed. For n = 6 that is 6 % 4 + 1 = 3 rotors, each with speed 6, and stamp
// 6; a stamp of 7 beside 3 rotors would be a torn read, as 7 needs 4.
TEST(RotorStates, ReadersNeverSeeAHalfWrittenRecord) {
  FakeMultirotorApi api;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint64_t n = 1; !stop.load(); ++n) {
      RotorStates states;
      states.rotors.assign(n % 4 + 1, RotorOutput{static_cast<float>(n), 0, 0});
      states.timestamp = n;
      api.setRotorStates(states);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const RotorStates states = api.getRotorStates();
    // Stamp 0 is the initial record, read before the writer's first one. It has no rotors where
    // the formula would ask for one, so it is passed over; the writer itself starts at 1.
    if (states.timestamp == 0) {
      continue;
    }
    ASSERT_EQ(states.rotors.size(), states.timestamp % 4 + 1);
    for (const RotorOutput& rotor : states.rotors) {
      // The writer made the same conversion to float, so the two sides agree even for counts too
      // large for a float to hold exactly.
      ASSERT_EQ(rotor.speed, static_cast<float>(states.timestamp));
    }
  }
  // Raised before the join, which would otherwise wait for ever on the writer's loop. The writer
  // uses `api` and `stop` by reference and must be done before they are destroyed.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace qalt
