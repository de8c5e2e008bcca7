/*
 * Checks the ground-truth estimator and its per-step copy against a known body state. The fixture
 * writes one state into a kinematics holder and points the estimator at it, so the tests compare
 * answers with the numbers they put in. Later tests swap in an environment with a NaN home or a
 * bare record. The last one checks that the step copy matches the estimator exactly after a
 * refresh and stands still until the next.
 */
#include "corelib/firmware/truth_estimator.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"

namespace simple_flight {
namespace {

class TruthEstimatorTest : public ::testing::Test {
 protected:
  TruthEstimatorTest() : environment_(makeEnvironment()) {
    truth_.position = qalt::Vec3f(1, 2, -3);
    // The arguments are pitch, roll, yaw, while `getAngles` answers roll, pitch, yaw; three
    // different values make a swapped order fail the test.
    truth_.orientation = qalt::toQuaternion(0.2f, 0.1f, 0.3f);
    truth_.linear_velocity = qalt::Vec3f(4, 5, 6);
    truth_.angular_velocity = qalt::Vec3f(0.4f, 0.5f, 0.6f);
    truth_.linear_acceleration = qalt::Vec3f(7, 8, 9);
    truth_.angular_acceleration = qalt::Vec3f(0.7f, 0.8f, 0.9f);
    kinematics_.setState(truth_);
    // The estimator keeps these addresses, so the holder and the environment live beside it in the
    // fixture for the whole test.
    estimator_.setGroundTruth(&kinematics_, &environment_);
  }

  static qalt::LocalEnvironment makeEnvironment() {
    qalt::LocalEnvironment initial;
    initial.geo_point = qalt::GeoPoint(47.641468, -122.140165, 122);
    return initial;
  }

  qalt::BodyKinematics truth_;
  qalt::Kinematics kinematics_;
  qalt::EnvironmentModel environment_;
  TruthEstimator estimator_;
};

TEST_F(TruthEstimatorTest, AnswersFromTheGroundTruth) {
  const AxisTriple<float> angles = estimator_.getAngles();
  EXPECT_NEAR(angles[0], 0.1f, 1e-5);  // roll
  EXPECT_NEAR(angles[1], 0.2f, 1e-5);  // pitch
  EXPECT_NEAR(angles[2], 0.3f, 1e-5);  // yaw
  EXPECT_EQ(estimator_.getPosition()[2], -3.0f);
  EXPECT_EQ(estimator_.getLinearVelocity()[1], 5.0f);
  EXPECT_EQ(estimator_.getAngularVelocity()[0], 0.4f);

  const AxisQuad<float> q = estimator_.getOrientation();
  // The order is x, y, z, w: the scalar part sits at index 3, not 0.
  EXPECT_EQ(q[0], truth_.orientation.x());
  EXPECT_EQ(q[3], truth_.orientation.w());

  const KinematicsEstimate estimate = estimator_.getKinematicsEstimated();
  EXPECT_EQ(estimate.position[0], 1.0f);
  EXPECT_EQ(estimate.orientation[2], truth_.orientation.z());
  EXPECT_EQ(estimate.linear_acceleration[2], 9.0f);
  EXPECT_EQ(estimate.angular_acceleration[1], 0.8f);
}

TEST_F(TruthEstimatorTest, BodyFrameTransformUndoesTheOrientation) {
  const qalt::Vec3f body(1, -2, 0.5f);
  // The orientation takes body to world, so the estimator has to apply the inverse rotation to get
  // (1, -2, 0.5) back.
  const qalt::Vec3f world = truth_.orientation * body;
  const AxisTriple<float> back =
      estimator_.transformToBodyFrame(AxisTriple<float>(world.x(), world.y(), world.z()));
  EXPECT_NEAR(back[0], 1.0f, 1e-5);
  EXPECT_NEAR(back[1], -2.0f, 1e-5);
  EXPECT_NEAR(back[2], 0.5f, 1e-5);
}

TEST_F(TruthEstimatorTest, GeoPointsComeFromTheEnvironment) {
  EXPECT_DOUBLE_EQ(estimator_.getHomeGeoPoint().latitude, 47.641468);
  EXPECT_NEAR(estimator_.getGeoPoint().longitude, -122.140165, 1e-9);

  qalt::LocalEnvironment no_home;
  // The NaN has to come through unchanged; it is unequal even to itself, hence the `isnan` below.
  no_home.geo_point = qalt::GeoPoint(std::nan(""), std::nan(""), 0);
  qalt::EnvironmentModel unknown(no_home);
  TruthEstimator estimator;
  estimator.setGroundTruth(&kinematics_, &unknown);
  EXPECT_TRUE(std::isnan(estimator.getHomeGeoPoint().latitude));
}

TEST_F(TruthEstimatorTest, ABareKinematicsRecordIsReadInPlace) {
  qalt::BodyKinematics record = truth_;
  TruthEstimator estimator;
  estimator.setGroundTruth(&record, &environment_);
  EXPECT_EQ(estimator.getPosition()[1], 2.0f);
  // Changed without another `setGroundTruth`: the 7 in the next answer shows that the estimator
  // kept the address, not a copy.
  record.position.y() = 7;
  EXPECT_EQ(estimator.getPosition()[1], 7.0f);
  EXPECT_EQ(estimator.getKinematicsEstimated().linear_velocity[0], 4.0f);
}

// Every answer of the step copy, flattened, beside the estimator's.
std::vector<float> answers(const StateSource& source) {
  std::vector<float> out;
  auto add = [&out](auto values, int n) {
    for (int i = 0; i < n; ++i) out.push_back(values[i]);
  };
  add(source.getAngles(), 3);
  add(source.getAngularVelocity(), 3);
  add(source.getPosition(), 3);
  add(source.getLinearVelocity(), 3);
  add(source.getOrientation(), 4);
  add(source.transformToBodyFrame(AxisTriple<float>(1, -2, 0.5f)), 3);
  const KinematicsEstimate estimate = source.getKinematicsEstimated();
  add(estimate.position, 3);
  add(estimate.orientation, 4);
  add(estimate.linear_velocity, 3);
  add(estimate.angular_velocity, 3);
  add(estimate.linear_acceleration, 3);
  add(estimate.angular_acceleration, 3);
  out.push_back(static_cast<float>(source.getGeoPoint().latitude));
  out.push_back(static_cast<float>(source.getHomeGeoPoint().longitude));
  return out;
}

TEST_F(TruthEstimatorTest, TheStepCopyAnswersAsTheEstimatorFromItsLastRefresh) {
  TruthStepCopy copy(&estimator_);
  copy.refresh();
  // Exact float equality is meant, since both sides run the same conversions on equal records.
  EXPECT_EQ(answers(copy), answers(estimator_));

  // A new step's state: the copy keeps the last one until it is refreshed, angles included.
  const std::vector<float> before = answers(copy);
  qalt::BodyKinematics next = truth_;
  next.position = qalt::Vec3f(-4, 0.5f, -9);
  next.orientation = qalt::toQuaternion(-0.3f, 0.05f, 2.5f);
  next.angular_velocity = qalt::Vec3f(1, -1, 0.25f);
  kinematics_.setState(next);
  EXPECT_EQ(answers(copy), before);
  // Filling `before` made the copy work out and keep its angles, so this refresh also has to drop
  // them, or the first three values would be stale.
  copy.refresh();
  EXPECT_EQ(answers(copy), answers(estimator_));
  // Shows that the new state really differs, so the equality above is not met by unchanged
  // answers.
  EXPECT_NE(answers(copy), before);
}

}  // namespace
}  // namespace simple_flight
