/*
 * Exercises a ring that splits the circle round the vehicle into equal sectors called ticks, each
 * holding an obstacle distance and a confidence. Angles are converted to ticks and wrapped into
 * range, update or setAll writes readings, and getMinDistance scans a window of ticks for the
 * nearest one. Windows may cross tick zero, and a ring with blind spots widens a window that ends
 * on a blind tick.
 */
#include "corelib/control/obstacle_ring.h"

#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr float kPi = 3.1415927f;
// Read from ticks that were never updated. It is compared with EXPECT_EQ, so it must be the exact
// float.
constexpr float kFreshDistance = 1.7014117e38f;

TEST(ObstacleRing, FreshRingSeesNothingWithFullConfidence) {
  const ObstacleRing ring(8, false);
  const ObstacleInfo all = ring.getMinDistanceAll();
  // All ticks tie on a fresh ring, and the first one scanned wins.
  EXPECT_EQ(all.tick, 0);
  EXPECT_EQ(all.distance, kFreshDistance);
  EXPECT_EQ(all.confidence, 1.0f);
}

TEST(ObstacleRing, AngleToTickRoundsToTheNearestSectorCentre) {
  const ObstacleRing ring(8, false);
  // With 8 ticks a sector is pi/4 wide and centred on its tick's angle, so tick 0 ends at pi/8.
  // That edge already belongs to tick 1, while an angle just below it is still tick 0.
  struct Case {
    float angle;
    int32_t tick;
  };
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {kPi / 8, 1},
                                         {kPi / 8 - 1e-4f, 0},
                                         {-kPi / 4, -1},
                                         {kPi / 2, 2},
                                         {kPi, 4},
                                         {-kPi, -4}}) {
    EXPECT_EQ(ring.angleToTick(c.angle), c.tick) << "angle " << c.angle;
  }
  // angleToTick returns negative ticks for negative angles, so its result needs wrap before it can
  // stand for a place on the ring: -1 becomes 7.
  EXPECT_EQ(ring.wrap(ring.angleToTick(-kPi / 4)), 7);
  EXPECT_FLOAT_EQ(ring.tickToAngle(2), kPi / 2);
  // Start and end lie half a sector, pi/8, either side of the centre at pi/2.
  EXPECT_FLOAT_EQ(ring.tickToAngleStart(2), 3 * kPi / 8);
  EXPECT_FLOAT_EQ(ring.tickToAngleEnd(2), 5 * kPi / 8);
}

TEST(ObstacleRing, WrapKeepsTicksInRange) {
  const ObstacleRing ring(8, false);
  EXPECT_EQ(ring.wrap(-1), 7);
  // More than one turn below zero: adding 8 once would leave -1, still out of range.
  EXPECT_EQ(ring.wrap(-9), 7);
  EXPECT_EQ(ring.wrap(8), 0);
  EXPECT_EQ(ring.wrap(13), 5);
}

TEST(ObstacleRing, UpdateFillsTheWindowAcrossTickZero) {
  ObstacleRing ring(8, false);
  // The third argument is the reach to each side, so tick 0 with a reach of 1 writes ticks 7, 0
  // and 1.
  ring.update(2.5f, 0, 1, 0.75f);
  for (int32_t tick : {7, 0, 1}) {
    const ObstacleInfo obs = ring.getMinDistance(tick, tick);
    EXPECT_EQ(obs.tick, tick);
    EXPECT_EQ(obs.distance, 2.5f);
    EXPECT_EQ(obs.confidence, 0.75f);
  }
  EXPECT_EQ(ring.getMinDistance(2, 6).distance, kFreshDistance);
}

TEST(ObstacleRing, WrappedWindowScansFromItsStartThroughTickZero) {
  ObstacleRing ring(8, false);
  // Both lists are indexed by tick. The window 6 to 1 reads 8, 5, 9 and 4, so tick 1 wins and
  // brings its own confidence of 0.2.
  ring.setAll({9, 4, 1, 6, 6, 1, 8, 5}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
  // 6, 7, 0, 1: ticks 2 and 5 lie outside even though they hold the nearest obstacles.
  const ObstacleInfo obs = ring.getMinDistance(6, 1);
  EXPECT_EQ(obs.tick, 1);
  EXPECT_EQ(obs.distance, 4.0f);
  EXPECT_EQ(obs.confidence, 0.2f);
  // Negative ends work the same way and the tick comes back wrapped.
  EXPECT_EQ(ring.getMinDistance(-1, 0).tick, 7);
  // The first of equal minima wins, in scan order.
  EXPECT_EQ(ring.getMinDistance(3, 4).tick, 3);
  // Ticks 2 and 5 both hold 1, and the full scan meets tick 2 first.
  EXPECT_EQ(ring.getMinDistanceAll().tick, 2);
}

// On the ring built with true, odd ticks are blind. The second ring gets the same readings and
// serves as the control.
TEST(ObstacleRing, BlindSpotAtEitherEndWidensTheWindow) {
  ObstacleRing blind(8, true);
  ObstacleRing sighted(8, false);
  for (ObstacleRing* ring : {&blind, &sighted}) {
    // A reach of 0 writes a single tick, so only ticks 0 and 4 hold a reading.
    ring->update(3, 0, 0, 1);
    ring->update(4, 4, 0, 1);
  }
  // Tick 1 is blind: the window 1..1 grows to 0..1 on the left.
  EXPECT_EQ(blind.getMinDistance(1, 1).distance, 3.0f);
  // Without blind spots the window stays on tick 1, which was never written.
  EXPECT_EQ(sighted.getMinDistance(1, 1).distance, kFreshDistance);
  // Tick 3 is blind: the window 2..3 grows to 2..4 on the right.
  EXPECT_EQ(blind.getMinDistance(2, 3).distance, 4.0f);
  EXPECT_EQ(sighted.getMinDistance(2, 3).distance, kFreshDistance);
  // An even tick is not blind.
  EXPECT_EQ(blind.getMinDistance(2, 2).distance, kFreshDistance);
}

TEST(ObstacleRing, RefusesRingsWithoutTicksAndShortLists) {
  EXPECT_THAT(
      [] {
        ObstacleRing ring(0, false);
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("ObstacleRing: ticks must be at least 1, got 0")));
  ObstacleRing ring(4, false);
  EXPECT_THAT(
      [&] {
        // One list is too short and the other is right, which shows that both lengths are needed.
        // The check comes before copying, so a refused call leaves the ring as it was.
        ring.setAll({1, 2, 3}, {1, 1, 1, 1});
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("needs 4 distances and 4 confidences, got 3 and 4")));
  // Nothing was copied.
  EXPECT_EQ(ring.getMinDistanceAll().distance, kFreshDistance);
}

}  // namespace
}  // namespace qalt
