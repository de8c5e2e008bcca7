#include "corelib/firmware/sim_flight_board.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/firmware/tests/firmware_test_support.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"

namespace simple_flight {
namespace {

using testing_support::SetClock;

class SimFlightBoardTest : public ::testing::Test {
 protected:
  void SetUp() override { qalt::getGlobalClock(clock_); }

  std::shared_ptr<SetClock> clock_ = std::make_shared<SetClock>();
  FlightCoreParams params_;
};

TEST_F(SimFlightBoardTest, TimeIsTheGlobalClockInWholeMicrosAndMillis) {
  SimFlightBoard board(&params_);
  clock_->now_ns = 1999999;
  EXPECT_EQ(board.millis(), 1u);
  clock_->now_ns = 1999;
  EXPECT_EQ(board.micros(), 1u);
  clock_->now_ns = 5000000000ULL;
  EXPECT_EQ(board.millis(), 5000u);
  EXPECT_EQ(board.micros(), 5000000u);
}

TEST_F(SimFlightBoardTest, AfterAResetTheUnitsTickOverWholeUnitsFromIt) {
  // Reset half a millisecond into one: the next millisecond comes a whole one later, so steps of
  // 1.5 ms read the same from any reset.
  SimFlightBoard board(&params_);
  clock_->now_ns = 7000500400ULL;
  board.reset();
  EXPECT_EQ(board.millis(), 7000u);
  EXPECT_EQ(board.micros(), 7000500u);
  const uint64_t expected_ms[] = {7001, 7003, 7004, 7006};
  for (int step = 1; step <= 4; ++step) {
    clock_->now_ns = 7000500400ULL + static_cast<uint64_t>(step) * 1500000;
    EXPECT_EQ(board.millis(), expected_ms[step - 1]) << step;
  }
  clock_->now_ns = 7000500400ULL + 999;
  EXPECT_EQ(board.micros(), 7000500u);
  clock_->now_ns = 7000500400ULL + 1000;
  EXPECT_EQ(board.micros(), 7000501u);
}

TEST_F(SimFlightBoardTest, ResetSizesMotorsAndChannelsWithZeros) {
  SimFlightBoard board(&params_);
  board.reset();
  EXPECT_EQ(board.getMotorOutputs(), std::vector<float>(4, 0.0f));
  for (uint16_t i = 0; i < params_.rc_channel_count; ++i) {
    EXPECT_EQ(board.readChannel(i), 0.0f);
  }
  EXPECT_FALSE(board.isRcConnected());
}

TEST_F(SimFlightBoardTest, AverageMotorOutputCountsOnlyTheFirstFourMotors) {
  SimFlightBoard board(&params_);
  board.reset();
  const float outputs[] = {0.2f, 0.4f, 0.6f, 0.8f};
  for (uint16_t i = 0; i < 4; ++i) {
    board.writeOutput(i, outputs[i]);
  }
  EXPECT_FLOAT_EQ(board.getAvgMotorOutput(), 0.5f);

  params_.motor_count = 6;
  SimFlightBoard six(&params_);
  six.reset();
  for (uint16_t i = 0; i < 4; ++i) {
    six.writeOutput(i, outputs[i]);
  }
  six.writeOutput(4, 1.0f);
  six.writeOutput(5, 1.0f);
  EXPECT_FLOAT_EQ(six.getAvgMotorOutput(), 0.5f);
}

TEST_F(SimFlightBoardTest, RemoteControlInputIsTakenWholeAtTheNextUpdate) {
  SimFlightBoard board(&params_);
  // Input before the first reset has a place to go (and the reset clears it).
  board.setInputChannels(std::vector<float>(12, 0.5f));
  board.reset();
  board.update();
  EXPECT_FALSE(board.isRcConnected());
  EXPECT_EQ(board.readChannel(0), 0.0f);

  board.setInputChannels({0.1f, 0.2f, 0.3f});
  EXPECT_FALSE(board.isRcConnected());
  EXPECT_EQ(board.readChannel(1), 0.0f);
  board.update();
  EXPECT_TRUE(board.isRcConnected());
  EXPECT_EQ(board.readChannel(1), 0.2f);
  EXPECT_EQ(board.readChannel(3), 0.0f);

  // Losing the connection keeps the channel values.
  board.setRcConnected(false);
  board.update();
  EXPECT_FALSE(board.isRcConnected());
  EXPECT_EQ(board.readChannel(2), 0.3f);
  // Said again while already lost, it changes nothing; new input then connects, and a loss said
  // before the next update still wins over it, as does a connection said after a loss.
  board.setRcConnected(false);
  board.update();
  EXPECT_FALSE(board.isRcConnected());
  board.setInputChannels({0.4f});
  board.setRcConnected(false);
  board.update();
  EXPECT_FALSE(board.isRcConnected());
  EXPECT_EQ(board.readChannel(0), 0.4f);
  board.setRcConnected(false);
  board.setRcConnected(true);
  board.update();
  EXPECT_TRUE(board.isRcConnected());
  board.setRcConnected(false);
  board.update();
  EXPECT_FALSE(board.isRcConnected());

  // Values past the channel count are ignored.
  board.setInputChannels(std::vector<float>(20, 1.0f));
  board.update();
  EXPECT_EQ(board.readChannel(11), 1.0f);
}

TEST_F(SimFlightBoardTest, ImuReadsGroundTruthInTheBodyFrame) {
  qalt::BodyKinematics truth;
  qalt::Kinematics kinematics(truth);
  kinematics.reset();
  SimFlightBoard board(&params_);
  board.setGroundTruthKinematics(&kinematics);

  // At rest: zero kinematic acceleration reads zero.
  std::array<float, 3> accel = board.readAccel();
  EXPECT_EQ(accel, (std::array<float, 3>{0, 0, 0}));

  // Yawed 90 degrees: a northward acceleration is to the body's left (-y).
  truth.orientation = qalt::toQuaternion(0, 0, static_cast<float>(M_PI / 2));
  truth.linear_acceleration = qalt::Vec3f(1, 0, 0);
  truth.angular_velocity = qalt::Vec3f(0.1f, 0.2f, 0.3f);
  kinematics.setState(truth);
  accel = board.readAccel();
  EXPECT_NEAR(accel[0], 0.0f, 1e-6);
  EXPECT_NEAR(accel[1], -1.0f, 1e-6);
  EXPECT_NEAR(accel[2], 0.0f, 1e-6);
  EXPECT_EQ(board.readGyro(), (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
}

}  // namespace
}  // namespace simple_flight
