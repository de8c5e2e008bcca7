/*
 * Drives a real SafetyEval with a scripted fence and an eight-sector obstacle ring, and checks the
 * verdicts it returns. The tests share the fence and ring with the evaluator, so they can change
 * either after it is built, then query a destination, velocity or position and read the risks,
 * reasons, text and side-step from the verdict. In the ring, tick 0 is straight ahead in the body
 * frame, 2 is right, 4 is behind and 6 is left. A risk is clearance plus travel minus obstacle
 * distance, so a larger value is worse. Log capture has to start before the call whose messages a
 * test examines.
 */
#include "corelib/control/safety_eval.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/safety_verdict_text.h"
#include "corelib/control/tests/scoped_flight_debug.h"
#include "corelib/foundation/rotations.h"
#include "corelib/physics/tests/capturing_logger.h"

namespace qalt {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

constexpr float kPi = 3.1415927f;

// A fence whose answer the test sets; records the boundaries it was given.
class ScriptedFence : public SafetyFence {
 public:
  void setBoundary(const Vec3f& origin, float xy_length, float max_z, float min_z) override {
    // The order matters: the settings test compares a whole entry as origin x, y, z, then
    // xy_length, max_z, min_z.
    boundaries.push_back({origin.x(), origin.y(), origin.z(), xy_length, max_z, min_z});
  }
  void checkFence(const Vec3f& /*cur_pos*/, const Vec3f& /*dest_pos*/, bool& in_fence,
                  bool& allowed_out) const override {
    // Both answers follow one flag and the positions are ignored, so a test can script "inside and
    // allowed" or "outside and refused", but not a mix.
    in_fence = allowed;
    allowed_out = allowed;
  }
  std::string toString() const override { return "box 10 m"; }

  // Starts permissive, so obstacle tests get no fence refusal unless they ask for one.
  bool allowed = true;
  std::vector<std::vector<float>> boundaries;
};

// The PX4 move limits (accuracy 0.1 m, clearance 2 m) and a window of one tick either side.
SafetyEvalParams px4Params() {
  SafetyEvalParams params;
  // The first two values drive the velocity tests: 0.5 s of travel per m/s, but at least 1 m. The
  // last two are the accuracy and the clearance.
  params.limits = MoveLimits{0.5f, 1.0f, 3.0f, 1.0f, 3.0f, 0.1f, 2.0f};
  params.obs_window = 1;
  return params;
}

Quatf facingDegrees(float yaw_deg) {
  // Only the yaw is non-zero. At 90 degrees the body's forward axis points along world +y and its
  // left along world +x.
  return toQuaternion(0, 0, yaw_deg * kPi / 180);
}

// Bundles an evaluator with the fence and ring it reads. The members are initialised in
// declaration order, so fence and ring must stay declared before eval, which is built from them.
struct Evaluator {
  explicit Evaluator(bool odd_blindspots = false, SafetyReason reasons = kSafetyReasonObstacle,
                     AvoidanceStrategy strategy = kAvoidanceStop)
      : fence(std::make_shared<ScriptedFence>()),
        ring(std::make_shared<ObstacleRing>(8, odd_blindspots)),
        eval(px4Params(), fence, ring) {
    // NaN means "leave as it is": the clearance stays at the 2 m from px4Params() and no boundary
    // reaches the fence. Only the reasons and the strategy change.
    eval.setSafety(reasons, NAN, strategy, Vec3f::Constant(NAN), NAN, NAN, NAN);
  }
  std::shared_ptr<ScriptedFence> fence;
  std::shared_ptr<ObstacleRing> ring;
  SafetyEval eval;
};

TEST(SafetyEval, FreshRingNeverRefuses) {
  Evaluator e;
  const Vec3f cur(1, 2, -3);
  // The first two destinations are 5 m and 42 m away; the third is 0.05 m away, inside the 0.1 m
  // accuracy, and so takes the branch that looks at the current risk instead.
  for (const Vec3f& dest : {Vec3f(6, 2, -3), Vec3f(1, -40, -3), Vec3f(1.05f, 2, -3)}) {
    const SafetyVerdict verdict = e.eval.evalDestination(dest, cur, Quatf::Identity());
    EXPECT_TRUE(verdict.is_safe);
    EXPECT_EQ(verdict.reason, 0u);
    EXPECT_THAT(verdict.message, IsEmpty());
    EXPECT_EQ(verdict.dest, dest);
    EXPECT_EQ(verdict.cur, cur);
  }
  const SafetyVerdict far = e.eval.evalDestination(Vec3f(6, 2, -3), cur, Quatf::Identity());
  // Sectors without a reading count as immensely far away, which drives clearance plus travel
  // minus distance below -1e38.
  EXPECT_LT(far.dest_risk_dist, -1e38f);
  EXPECT_TRUE(std::isnan(far.cur_risk_dist)) << "the current risk is never looked at";
  const SafetyVerdict near = e.eval.evalDestination(Vec3f(1.05f, 2, -3), cur, Quatf::Identity());
  // The roles swap for a near destination: its own risk is left NaN and the current one is
  // computed.
  EXPECT_TRUE(std::isnan(near.dest_risk_dist));
  EXPECT_LT(near.cur_risk_dist, -1e38f);
}

TEST(SafetyEval, NoEnabledCheckPassesEverything) {
  Evaluator e(false, kSafetyReasonNone);
  e.fence->allowed = false;
  // Four ticks either side of tick 0 cover all eight sectors. Fence and ring would both object
  // here, so a pass shows that the reason mask alone decides which checks run.
  e.ring->update(0.5f, 0, 4, 1);
  const SafetyVerdict verdict =
      e.eval.evalDestination(Vec3f(3, 0, 0), Vec3f(1, 0, 0), Quatf::Identity());
  EXPECT_TRUE(verdict.is_safe);
  EXPECT_THAT(verdict.message, IsEmpty());
  EXPECT_EQ(verdict.cur, Vec3f(1, 0, 0));
  EXPECT_EQ(verdict.dest, Vec3f(3, 0, 0));
}

TEST(SafetyEval, ObstacleTowardsDestinationRefusesButMovingAwayPasses) {
  Evaluator e;
  e.ring->update(3, 0, 0, 1);  // 3 m straight ahead
  const Vec3f cur = Vec3f::Zero();

  // Tick 0 holds the obstacle and lies in the destination's window 7..1. The risk rises from -1 at
  // the current position to 1 at the destination, hence the refusal.
  const SafetyVerdict ahead = e.eval.evalDestination(Vec3f(2, 0, 0), cur, Quatf::Identity());
  EXPECT_FALSE(ahead.is_safe);
  EXPECT_EQ(ahead.reason, kSafetyReasonObstacle);
  EXPECT_EQ(ahead.message, "Current position is safer");
  EXPECT_FLOAT_EQ(ahead.dest_risk_dist, 2 + 2 - 3);  // clearance + distance - obstacle
  EXPECT_FLOAT_EQ(ahead.cur_risk_dist, 2 - 3);
  EXPECT_EQ(ahead.dest_obs.tick, 0);
  EXPECT_EQ(ahead.cur_obs.distance, 3.0f);
  EXPECT_TRUE(ahead.cur_dest_body.isApprox(Vec3f(2, 0, 0)));
  EXPECT_EQ(ahead.suggested_vec, Vec3f::Zero()) << "strategy 0 suggests nothing";

  // The way back points at tick 4, whose window 3..5 has no reading, so the same obstacle does not
  // count.
  const SafetyVerdict behind = e.eval.evalDestination(Vec3f(-2, 0, 0), cur, Quatf::Identity());
  EXPECT_TRUE(behind.is_safe);

  // The ring is in the body frame: facing east, the obstacle is east and a move north passes.
  const SafetyVerdict north = e.eval.evalDestination(Vec3f(2, 0, 0), cur, facingDegrees(90));
  EXPECT_TRUE(north.is_safe);
  EXPECT_TRUE(north.cur_dest_body.isApprox(Vec3f(0, -2, 0), 1e-5f));
  EXPECT_EQ(north.dest_obs.tick, 5) << "window 5..7 around the left-hand tick 6";
  // World +y is body forward at this yaw, so the destination falls on tick 0 again and meets the
  // obstacle as in the first query.
  const SafetyVerdict east = e.eval.evalDestination(Vec3f(0, 2, 0), cur, facingDegrees(90));
  EXPECT_FALSE(east.is_safe);
}

TEST(SafetyEval, LowConfidenceWidensTheClearance) {
  Evaluator e;
  const testing::ScopedFlightDebug debug("1");  // the widening is a debug value
  testing::CapturingLogger log;
  e.ring->update(4.5f, 0, 0, 0.5f);  // 2 m + 1.6 m extra clearance: 3.6 m
  const SafetyVerdict verdict =
      e.eval.evalDestination(Vec3f(1, 0, 0), Vec3f::Zero(), Quatf::Identity());
  // The sum is 0.1. Without the extra 1.6 m it would be 2 + 1 - 4.5 = -1.5, so the refusal below
  // depends on the widening.
  EXPECT_FLOAT_EQ(verdict.dest_risk_dist, 2 + 1.6f + 1 - 4.5f);
  EXPECT_FALSE(verdict.is_safe);
  EXPECT_GE(log.count("additional_clearance=1.600000"), 1);
}

TEST(SafetyEval, NearDestinationIsJudgedByTheCurrentRiskAlone) {
  struct Case {
    const char* name;
    float obstacle_distance;
    bool safe;
  };
  // 0.05 m is nearer than the 0.1 m accuracy; a current risk above 0.1 m refuses.
  for (const Case& c : {Case{"obstacle within the clearance", 1.0f, false},
                        Case{"obstacle beyond the clearance", 5.0f, true},
                        Case{"risk just below the accuracy", 1.95f, true}}) {
    Evaluator e;
    // Tick 3 is outside the window 7..1 around the direction of travel. It still counts, because
    // the current risk takes the nearest reading of the whole ring.
    e.ring->update(c.obstacle_distance, 3, 0, 1);
    const SafetyVerdict verdict =
        e.eval.evalDestination(Vec3f(0.05f, 0, 0), Vec3f::Zero(), Quatf::Identity());
    EXPECT_TRUE(std::isnan(verdict.dest_risk_dist)) << c.name;
    // The three risks are 2 - 1 = 1, 2 - 5 = -3 and 2 - 1.95 = 0.05. The last is positive but
    // below the 0.1 m accuracy, so it passes.
    EXPECT_FLOAT_EQ(verdict.cur_risk_dist, 2 - c.obstacle_distance) << c.name;
    EXPECT_EQ(verdict.is_safe, c.safe) << c.name;
  }
}

TEST(SafetyEval, BlindSpotAtTheWindowEdgeWidensWhatTheDestinationSees) {
  // Destination towards tick 2 with a window of one tick: 1..3, both ends blind, so 0..4.
  for (bool blind : {true, false}) {
    // The flag makes the odd ticks blind, which here are exactly the two ends of the window.
    Evaluator e(blind);
    // Tick 4 is just outside the plain window 1..3. Once the window is widened to reach it, the
    // destination risk is 2 + 1 - 2.5 = 0.5, against a current risk of -0.5.
    e.ring->update(2.5f, 4, 0, 1);
    const SafetyVerdict verdict =
        e.eval.evalDestination(Vec3f(0, 1, 0), Vec3f::Zero(), Quatf::Identity());
    EXPECT_EQ(verdict.is_safe, !blind) << (blind ? "blind" : "sighted");
    if (blind) {
      EXPECT_EQ(verdict.dest_obs.tick, 4);
    }
  }
}

TEST(SafetyEval, FenceOnlyRefusalCarriesItsTextAndNoSideStep) {
  for (SafetyReason reasons :
       {kSafetyReasonGeoFence, kSafetyReasonGeoFence | kSafetyReasonObstacle}) {
    // A side-step strategy is switched on, so the zero suggestion below comes from the kind of
    // refusal and not from a disabled strategy. The ring is empty, so even with both checks
    // enabled only the fence objects.
    Evaluator e(false, reasons, kAvoidanceClosestMove);
    e.fence->allowed = false;
    testing::CapturingLogger log;
    const SafetyVerdict verdict =
        e.eval.evalDestination(Vec3f(20, 0, -5), Vec3f(1, 2, -3), Quatf::Identity());
    EXPECT_FALSE(verdict.is_safe);
    EXPECT_EQ(verdict.reason, kSafetyReasonGeoFence);
    EXPECT_EQ(verdict.message,
              "Destination [20.000000, 0.000000, -5.000000] is outside geo fence and is worse off "
              "than current [1.000000, 2.000000, -3.000000] in geofence=[box 10 m]");
    EXPECT_EQ(verdict.suggested_vec, Vec3f::Zero());
    for (const auto& entry : log.messages()) {
      // With an empty ring a search would find a free sector at once, so the missing line is good
      // evidence that none was started.
      EXPECT_THAT(entry.second, Not(StartsWith("right_risk_dist="))) << "no side-step search";
    }
  }
}

TEST(SafetyEval, FenceAndObstacleTogetherAppendBothTexts) {
  Evaluator e(false, kSafetyReasonGeoFence | kSafetyReasonObstacle);
  e.fence->allowed = false;
  // The obstacle risk is 2 + 2 - 1 = 3 ahead against 2 - 1 = 1 here, so this check refuses as well
  // as the fence.
  e.ring->update(1, 0, 0, 1);
  const SafetyVerdict verdict =
      e.eval.evalDestination(Vec3f(2, 0, 0), Vec3f::Zero(), Quatf::Identity());
  EXPECT_EQ(verdict.reason, kSafetyReasonGeoFence | kSafetyReasonObstacle);
  EXPECT_THAT(verdict.message, StartsWith("Destination ["));
  // The fence text comes first and the obstacle text follows it directly, with no separator
  // between them.
  EXPECT_THAT(verdict.message, HasSubstr("in geofence=[box 10 m]Current position is safer"));
}

// Obstacles 1 m away at ticks 7, 0 and 1; the vehicle aims 2 m ahead.
struct SideStepCase {
  const char* name;
  AvoidanceStrategy strategy;
  // Ticks that get a 1 m reading in addition to 7, 0 and 1.
  std::vector<int32_t> extra_blocked;
  float yaw_deg;
  int32_t suggested_tick;
  Vec3f suggested_vec;  // world frame
};

class SideStep : public ::testing::TestWithParam<SideStepCase> {};

// The search steps away from its start tick on both sides at once: from 0 it tries 7 and 1, then 6
// and 2. Each sector is judged by its own reading, so tick 2 counts as free although its
// neighbour, tick 1, is blocked.
TEST_P(SideStep, SearchesOutwardsForTheNearestFreeSector) {
  const SideStepCase& c = GetParam();
  Evaluator e(false, kSafetyReasonObstacle, c.strategy);
  // Aiming 2 m ahead then gives a risk of 2 + 2 - 1 = 3 against a current 1, which ensures the
  // refusal that the search needs.
  e.ring->update(1, 0, 1, 1);
  for (int32_t tick : c.extra_blocked) {
    e.ring->update(1, tick, 0, 1);
  }
  testing::CapturingLogger log;
  const Quatf orientation = facingDegrees(c.yaw_deg);
  // Turns "2 m ahead" from the body into the world frame, so every case aims at tick 0 whatever
  // its yaw. At 90 degrees the target is (0, 2, 0).
  const Vec3f ahead = rotateByQuaternion(Vec3f(2, 0, 0), orientation.conjugate(), true);
  const SafetyVerdict verdict = e.eval.evalDestination(ahead, Vec3f::Zero(), orientation);
  ASSERT_FALSE(verdict.is_safe);
  ASSERT_EQ(verdict.reason, kSafetyReasonObstacle);
  EXPECT_EQ(verdict.suggested_obs.tick, c.suggested_tick);
  EXPECT_TRUE(verdict.suggested_vec.isApprox(c.suggested_vec, 1e-5f))
      << verdict.suggested_vec.transpose();
  // The suggestion is a pure direction; a caller scales it by its own avoidance speed.
  EXPECT_NEAR(verdict.suggested_vec.norm(), 1, 1e-6);
  bool logged = false;
  for (const auto& entry : log.messages()) {
    // The trailing comma ends the number, so tick 2 cannot match a longer number that begins with
    // 2.
    logged |= entry.second.find("suggested_tick=" + std::to_string(c.suggested_tick) + ",") !=
              std::string::npos;
  }
  EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(
    SafetyEval, SideStep,
    ::testing::Values(
        // Ticks 2 and 6 free at the same step: a tie goes left (tick 6, body -y).
        SideStepCase{"tie_goes_left", kAvoidanceClosestMove, {}, 0, 6, Vec3f(0, -1, 0)},
        SideStepCase{"left_blocked_goes_right", kAvoidanceClosestMove, {6}, 0, 2, Vec3f(0, 1, 0)},
        // Facing east, body left is world north.
        SideStepCase{"turned_with_the_vehicle", kAvoidanceClosestMove, {}, 90, 6, Vec3f(1, 0, 0)},
        // Opposite the nearest obstacle (tick 0) is tick 4, which is free at once.
        SideStepCase{"opposite_start", kAvoidanceOppositeMove, {}, 0, 4, Vec3f(-1, 0, 0)},
        // Any other strategy starts at tick 0, like strategy 1 here.
        SideStepCase{"other_strategy_starts_at_zero", 7, {6}, 0, 2, Vec3f(0, 1, 0)}),
    [](const ::testing::TestParamInfo<SideStepCase>& info) {
      // GoogleTest builds the test names from these, so they must be unique and free of spaces and
      // punctuation.
      return info.param.name;
    });

TEST(SafetyEval, EverySectorBlockedSuggestsNothing) {
  Evaluator e(false, kSafetyReasonObstacle, kAvoidanceClosestMove);
  // One update with four ticks either side blocks the whole ring, leaving the search no sector to
  // offer. The refusal stands and the suggestion stays zero.
  e.ring->update(1, 0, 4, 1);
  testing::CapturingLogger log;
  const SafetyVerdict verdict =
      e.eval.evalDestination(Vec3f(2, 0, 0), Vec3f::Zero(), Quatf::Identity());
  EXPECT_FALSE(verdict.is_safe);
  EXPECT_EQ(verdict.suggested_vec, Vec3f::Zero());
  for (const auto& entry : log.messages()) {
    // A search that finds nothing does not write this line either, so its absence alone does not
    // prove that no search ran.
    EXPECT_THAT(entry.second, Not(StartsWith("right_risk_dist=")));
  }
  // The refusal itself is logged with the verdict and the orientation.
  EXPECT_THAT(log.messages(),
              Contains(Pair(0, StartsWith("isSafeDestination: cur_dest_norm=2.000000, result="
                                          "SafetyEval: is_safe=0, reason=2, "))));
}

TEST(SafetyEval, TheSearchReachesTheSectorOppositeItsStart) {
  // Everything blocked but tick 4, half the ring from the start at tick 0.
  Evaluator e(false, kSafetyReasonObstacle, kAvoidanceClosestMove);
  e.ring->update(1, 0, 4, 1);
  // Must come after the blocking update: a later reading replaces an earlier one, and in the other
  // order tick 4 would end up blocked too.
  e.ring->update(100, 4, 0, 1);
  testing::CapturingLogger log;
  const SafetyVerdict verdict =
      e.eval.evalDestination(Vec3f(2, 0, 0), Vec3f::Zero(), Quatf::Identity());
  ASSERT_FALSE(verdict.is_safe);
  // Tick 4 is four steps from tick 0 in either direction. A search that stopped one step short of
  // half the ring would suggest nothing here.
  EXPECT_EQ(verdict.suggested_obs.distance, 100);
  EXPECT_TRUE(verdict.suggested_vec.isApprox(Vec3f(-1, 0, 0), 1e-5f))
      << verdict.suggested_vec.transpose();
}

TEST(SafetyEval, VelocityBecomesADestinationAtItsBrakingDistance) {
  // With no check enabled the verdict cannot refuse, which leaves the computed destination as the
  // only thing under test.
  Evaluator e(false, kSafetyReasonNone);
  const Vec3f cur(1, 1, -2);
  struct Case {
    Vec3f velocity;
    Vec3f dest;
  };
  // Braking factor 0.5 s, at least 1 m; below 0.1 m/s the destination is where the vehicle is.
  for (const Case& c :
       {Case{Vec3f(4, 0, 0), Vec3f(3, 1, -2)}, Case{Vec3f(0, 1, 0), Vec3f(1, 2, -2)},
        Case{Vec3f(0, 0, 0.05f), cur}, Case{Vec3f::Zero(), cur}}) {
    // 4 m/s gives 4 * 0.5 = 2 m, so x goes from 1 to 3. 1 m/s gives 0.5 m, raised to the 1 m
    // minimum, so y goes from 1 to 2. 0.05 m/s is below the threshold and adds nothing.
    const SafetyVerdict verdict = e.eval.evalVelocity(cur, c.velocity, Quatf::Identity());
    EXPECT_TRUE(verdict.dest.isApprox(c.dest)) << verdict.dest.transpose();
  }
  // Only the horizontal speed is turned into a distance, 6 * 0.5 = 3 m along y; the -7 is an
  // absolute altitude and replaces the current -2.
  const SafetyVerdict with_z = e.eval.evalVelocityZ(cur, 0, 6, -7, Quatf::Identity());
  EXPECT_TRUE(with_z.dest.isApprox(Vec3f(1, 4, -7)));
  const SafetyVerdict position = e.eval.evalPosition(cur, Quatf::Identity());
  EXPECT_EQ(position.dest, cur);
  EXPECT_EQ(position.cur, cur);
}

// With an accuracy of 0 no speed lies below the threshold, so standing still is not covered by it.
// Scaling a zero velocity to unit length could yield NaN, and the exact comparison would fail on
// that, as NaN equals nothing.
TEST(SafetyEval, ZeroDistanceAccuracyStillGivesAFiniteDestinationAtRest) {
  SafetyEvalParams params = px4Params();
  params.limits.distance_accuracy = 0;
  SafetyEval eval(params, std::make_shared<ScriptedFence>(),
                  std::make_shared<ObstacleRing>(8, false));
  EXPECT_EQ(eval.evalVelocity(Vec3f(1, 2, 3), Vec3f::Zero(), Quatf::Identity()).dest,
            Vec3f(1, 2, 3));
}

TEST(SafetyEval, SetSafetyAppliesOnlyTheGivenFenceAndClearance) {
  auto fence = std::make_shared<ScriptedFence>();
  const testing::ScopedFlightDebug debug("1");  // the settings are told as debug values
  testing::CapturingLogger log;
  // Built after the logger, because the constructor itself reports its starting settings: fence
  // check only, strategy 0 and the clearance from the params.
  SafetyEval eval(px4Params(), fence, std::make_shared<ObstacleRing>(8, false));
  EXPECT_THAT(log.messages().back(), Pair(0, "enable_reasons: 1, obs_strategy=0"));
  EXPECT_EQ(eval.getEnableReasons(), kSafetyReasonGeoFence);
  EXPECT_EQ(eval.getObsStrategy(), kAvoidanceStop);
  EXPECT_EQ(eval.getObsClearance(), 2.0f);

  // A single NaN, here max_z, is enough to skip the whole boundary although the origin and the
  // other limits are finite. Clearance, strategy and reasons are applied regardless.
  eval.setSafety(3, 1.5f, 0x12, Vec3f(0, 0, 0), 10, NAN, -20);
  EXPECT_THAT(fence->boundaries, IsEmpty());
  EXPECT_EQ(eval.getObsClearance(), 1.5f);
  EXPECT_EQ(eval.getEnableReasons(), 3u);
  EXPECT_EQ(eval.getObsStrategy(), 0x12u);
  const auto messages = log.messages();
  ASSERT_GE(messages.size(), 2u);
  // The strategy is printed in hexadecimal without a prefix, so 0x12 appears as "12". It is logged
  // before the reasons, which is why it is second from the end.
  EXPECT_EQ(messages[messages.size() - 2].second, "obs_strategy=12");
  EXPECT_EQ(messages.back().second, "enable_reasons: 3");

  // Now every boundary value is finite, so the fence gets all of them unchanged, while the NaN
  // clearance leaves the 1.5 m from the previous call.
  eval.setSafety(2, NAN, 1, Vec3f(1, 2, 3), 10, -1, -20);
  ASSERT_EQ(fence->boundaries.size(), 1u);
  EXPECT_EQ(fence->boundaries[0], (std::vector<float>{1, 2, 3, 10, -1, -20}));
  EXPECT_EQ(eval.getObsClearance(), 1.5f) << "a NaN clearance keeps the old one";

  eval.setObsStrategy(2);
  EXPECT_EQ(eval.getObsStrategy(), 2u);
  EXPECT_EQ(log.messages().back().second, "obs_strategy=2");
}

TEST(SafetyEval, ItsDebugValuesAreSilentUnlessAskedFor) {
  const testing::ScopedFlightDebug debug(nullptr);
  testing::CapturingLogger log;
  // Created after the logger, so messages from the constructor and its setSafety call would be
  // caught as well.
  Evaluator e;
  e.eval.setSafety(3, 1.5f, 0x12, Vec3f(0, 0, 0), 10, NAN, -20);
  e.eval.setObsStrategy(2);
  e.ring->update(4.5f, 0, 0, 0.5f);
  // The move has to be allowed: a refusal is logged even in tests that do not ask for debug
  // values, and it would break the check for an empty log.
  e.eval.evalDestination(Vec3f(1, 0, 0), Vec3f::Zero(), Quatf::Identity());
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(SafetyEval, RefusesMissingFenceOrRing) {
  const auto ring = std::make_shared<ObstacleRing>(8, false);
  EXPECT_THAT(
      [&] {
        // Each lambda passes one null and one valid pointer, so the message shows which argument
        // was rejected.
        SafetyEval eval(px4Params(), nullptr, ring);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("geo fence must not be null")));
  EXPECT_THAT(
      [&] {
        SafetyEval eval(px4Params(), std::make_shared<ScriptedFence>(), nullptr);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("obstacle ring must not be null")));
}

// Counts calls that overlap; each call gives the other thread a chance to come in.
class OverlapFence : public SafetyFence {
 public:
  void setBoundary(const Vec3f&, float, float, float) override { enter(); }
  void checkFence(const Vec3f&, const Vec3f&, bool& in_fence, bool& allowed) const override {
    enter();
    in_fence = allowed = true;
  }
  std::string toString() const override { return "overlap"; }

  // Mutable, like inside_, because checkFence() is const and still has to count. Atomic, because
  // an overlap means two threads are in here together.
  mutable std::atomic<int> overlaps{0};

 private:
  void enter() const {
    // fetch_add returns the count before the addition. A lone caller sees 0; one that arrives
    // before the other has left sees 1 and records an overlap.
    if (inside_.fetch_add(1) != 0) {
      ++overlaps;
    }
    std::this_thread::yield();
    inside_.fetch_sub(1);
  }
  mutable std::atomic<int> inside_{0};
};

// The fence has no lock of its own, so a count of zero overlaps relies on the evaluator keeping
// setSafety() and evalDestination() apart.
TEST(SafetyEval, ABoundarySetOnOneThreadNeverMeetsACheckOnAnother) {
  testing::CapturingLogger quiet;
  auto fence = std::make_shared<OverlapFence>();
  SafetyEval eval(px4Params(), fence, std::make_shared<ObstacleRing>(8, false));
  std::atomic<bool> checking{true};
  std::thread checker([&] {
    while (checking) {
      // The fence check is enabled from construction, so each pass calls checkFence() even before
      // the first setSafety().
      eval.evalDestination(Vec3f(5, 0, -3), Vec3f(0, 0, -3), Quatf::Identity());
    }
  });
  for (int i = 0; i < 1000; ++i) {
    // All boundary values are finite, so every round really calls setBoundary(); the length cycles
    // through 10 to 14.
    eval.setSafety(kSafetyReasonGeoFence, NAN, kAvoidanceStop, Vec3f::Zero(),
                   static_cast<float>(10 + i % 5), -50, 5);
  }
  // Must be cleared before the join, or the checker would loop forever and join() would not
  // return.
  checking = false;
  checker.join();
  EXPECT_EQ(fence->overlaps, 0);
}

TEST(SafetyVerdictText, ShowsEveryField) {
  SafetyVerdict verdict;
  verdict.is_safe = false;
  verdict.reason = 3;
  verdict.cur_obs = ObstacleInfo{7, 1.5f, 0.25f};
  verdict.dest = Vec3f(1, 2, 3);
  verdict.message = "why";
  verdict.cur_risk_dist = 0.5f;
  // Fields that were not set show their defaults: dest_risk_dist starts as NaN and prints "nan",
  // while vectors and readings start at zero. The message comes last, so free text cannot be
  // mistaken for a field that follows it.
  EXPECT_EQ(verdictText(verdict),
            "SafetyEval: is_safe=0, reason=3, cur_risk_dist=0.500000, dest_risk_dist=nan, "
            "suggested_vec=[0.000000, 0.000000, 0.000000], cur=[0.000000, 0.000000, 0.000000], "
            "dest=[1.000000, 2.000000, 3.000000], cur_dest_body=[0.000000, 0.000000, 0.000000], "
            "cur_obs=[Obs: tick=7, distance=1.500000, confidence=0.250000], "
            "dest_obs=[Obs: tick=0, distance=0.000000, confidence=0.000000], "
            "suggested_obs=[Obs: tick=0, distance=0.000000, confidence=0.000000], message=why");
  // The scalar part comes first, hence the leading 1 for the identity.
  EXPECT_EQ(quaternionText(Quatf::Identity()),
            "[1.000000, 0.000000, 0.000000, 0.000000]-[0.000000, 0.000000, 0.000000]");
}

}  // namespace
}  // namespace qalt
