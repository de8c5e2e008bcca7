/*
 * Checks a pawn's shape sweep, run on a separate thread, against the world's own move sweeper.
 * Both get the same start, end and rotation in a small level of boxes, and must agree on whether
 * the way is blocked, where the pawn stops and the surface normal. A second test covers a pawn
 * that has no collision to sweep with.
 */
#include "Source/Vehicles/pawn_shape_sweep.h"

#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Source/Vehicles/tests/box_world_test_fixture.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

namespace qalt {
namespace {

using engine::FQuat;
using engine::FTransform;
using engine::FVector;

// Ground 400 m wide with its top at z 0, a 1 m block at 5 m north, and a quad-sized box pawn
// (60 x 60 x 20 units) 1 m up.
class PawnShapeSweepTest : public testing::BoxWorldTest {
 protected:
  // The ground's centre is at -50 because the cube is 100 units high, which puts its top at 0.
  void SetUp() override {
    BoxWorldTest::SetUp();
    spawnBox("Ground", FTransform(FQuat::Identity(), {0, 0, -50}, {400, 400, 1}));
    spawnBox("Block", FTransform(FQuat::Identity(), {500, 0, 100}, {1, 1, 1}));
    pawn_ = spawnBox("Pawn", FTransform(FQuat::Identity(), {0, 0, 100}, {0.6f, 0.6f, 0.2f}));
    // As a frame leaves it.
    world_->GetCollisionScene().Commit();
  }

  engine::AStaticMeshActor* pawn_ = nullptr;
};

// Off the game thread, the sweep meets what the pawn's own swept move meets, past the pawn.
TEST_F(PawnShapeSweepTest, FromAnotherThreadItStopsWhereTheGameThreadsMoveStops) {
  // Taken before any thread starts, so the physics thread only uses the finished sweep.
  const std::optional<PawnShapeSweep> sweep = PawnShapeSweep::ofPawn(*pawn_);
  ASSERT_TRUE(sweep.has_value());
  struct Case {
    const char* name;
    FVector end;
    const char* actor;
  };
  // With half extents of 30 and 10 units, the pawn should stop near z 10 going down and near x 420
  // going north, where the block's face is at 450. Level at z 100 it clears the ground.
  const Case cases[] = {
      {"down onto the ground", {0, 0, -500}, "Ground"},
      {"north into the block", {1000, 0, 100}, "Block"},
      {"up into open air", {0, 0, 1000}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::collision::HitResult hit;
    bool blocked = false;
    std::thread physics([&] {
      blocked = sweep->sweep({0, 0, 100}, c.end, FQuat::Identity(), hit);
    });
    // Joining first makes the thread's writes to `blocked` and `hit` visible here.
    physics.join();
    engine::FHitResult expected;
    const bool expected_blocked = world_->GetMoveSweeper()->SweepActor(*pawn_, {0, 0, 100}, c.end,
                                                                       FQuat::Identity(), expected);
    // The table is checked before the two sweeps are compared, so both missing the same obstacle
    // still fails.
    ASSERT_EQ(blocked, c.actor != nullptr);
    ASSERT_EQ(expected_blocked, blocked);
    if (!blocked)
      continue;
    EXPECT_EQ(hit.actor_name, c.actor);
    EXPECT_NEAR((hit.location - engine::collision::ToEigen(expected.Location)).norm(), 0, 1e-3);
    EXPECT_NEAR((hit.impact_normal - engine::collision::ToEigen(expected.ImpactNormal)).norm(), 0,
                1e-4);
  }
}

TEST_F(PawnShapeSweepTest, APawnWithoutQueryCollisionHasNone) {
  // The mesh stays in place, so the empty result comes from the collision setting alone.
  pawn_->GetStaticMeshComponent()->SetCollisionEnabled(engine::ECollisionEnabled::NoCollision);
  EXPECT_FALSE(PawnShapeSweep::ofPawn(*pawn_).has_value());
}

}  // namespace
}  // namespace qalt
