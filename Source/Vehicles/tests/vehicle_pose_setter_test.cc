/*
 * Exercises setVehiclePose and recordPawnCollision against a small running engine. The fixture
 * spawns a pawn and a wall and connects the pawn's hit event to recordPawnCollision, so a swept
 * move that hits the wall ends up in state_.collision_info, part of the same state that decides
 * whether the next move sweeps or teleports. The fixture's tests call moveTo and then read the
 * pawn's location, the move state and the world's debug lines. The last test does without the
 * fixture and hands recordPawnCollision a hit built by hand.
 */
#include "Source/Vehicles/vehicle_pose_setter.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Vehicles/pawn_collision_record.h"
#include "Source/Vehicles/pawn_events.h"
#include "Source/global_ned_transform.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::FHitResult;
using engine::FTransform;
using engine::FVector;

// A box that forwards its hit notifications through pawn events, as the vehicle pawns do.
class ATestBoxPawn : public engine::AStaticMeshActor {
  QALT_DECLARE_CLASS(ATestBoxPawn, engine::AStaticMeshActor)

 public:
  void NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                 engine::UPrimitiveComponent* other_comp, bool self_moved, const FVector& location,
                 const FVector& normal, const FVector& impulse, const FHitResult& hit) override {
    // The hit goes out unchanged and the base class version is not called, so what a hit does here
    // is up to the listeners of `collision`.
    events.collision.emit(my_comp, other, other_comp, self_moved, location, normal, impulse, hit);
  }
  PawnEvents events;
};
QALT_IMPLEMENT_CLASS(ATestBoxPawn, "TestBoxPawn", "SourceTest", [](engine::UClass&) {})

constexpr TimePointNs kNow = 123456789;

// A 1 m box pawn at the engine origin, a 1 m wall with stencil 42 at 5 m ahead; the NED frame
// has its origin at the engine origin, 100 units per metre.
class VehiclePoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", engine::testing::kBasicAssets);
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    // The engine starts on this content root, so both files must be written before it.
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    // The wall is centred at X 500 and spans 450 to 550. With the pawn's own half width of 50, a
    // sweep along X from the origin stops at 400.
    wall_ = spawnBox("Wall", {500, 0, 0}, engine::AStaticMeshActor::StaticClass());
    wall_->GetStaticMeshComponent()->SetCustomDepthStencilValue(42);
    pawn_ = engine::Cast<ATestBoxPawn>(spawnBox("Pawn", {0, 0, 0}, ATestBoxPawn::StaticClass()));
    // The handler reaches state_ through `this` at the time of the hit, so a test can assign a
    // fresh PawnMoveState without connecting again.
    pawn_->events.collision.connect([this](engine::UPrimitiveComponent*, engine::AActor* other,
                                           engine::UPrimitiveComponent*, bool, const FVector&,
                                           const FVector&, const FVector&, const FHitResult& hit) {
      recordPawnCollision(state_.collision_info, *pawn_, ned_, other, hit, kNow);
    });
  }

  engine::AStaticMeshActor* spawnBox(const std::string& name, const FVector& at,
                                     engine::UClass* cls) {
    engine::FActorSpawnParameters params;
    // The spawn name is what the collision record later reports as object_name.
    params.Name = name;
    auto* box =
        engine::Cast<engine::AStaticMeshActor>(world_->SpawnActor(cls, FTransform(at), params));
    box->GetStaticMeshComponent()->SetStaticMesh(
        engine::LoadObject<engine::UStaticMesh>("/Game/Meshes/Cube"));
    return box;
  }

  void moveTo(float north_m, float east_m, bool ignore_collision = false) {
    // Arguments are metres and ned_ has 100 units per metre, so moveTo(10, 0) asks for X 1000,
    // well past the wall.
    setVehiclePose(*pawn_, ned_, state_, Pose3D(Vec3f(north_m, east_m, 0), Quatf::Identity()),
                   ignore_collision);
  }

  // Counts the lines held by the world, not those of the last move, so the expected numbers add up
  // over a test.
  size_t traceLines() const { return world_->DebugDraw().Count(engine::EDebugDrawKind::Line); }

  // Declared before engine_ and so destroyed after it: the content folder outlives the engine that
  // reads it.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  engine::AStaticMeshActor* wall_ = nullptr;
  ATestBoxPawn* pawn_ = nullptr;
  GlobalNedTransform ned_{FTransform(), nullptr, 100};
  PawnMoveState state_;
};

TEST_F(VehiclePoseTest, SweepOrTeleportAsTheStateDecides) {
  struct Case {
    const char* name;
    bool collisions, passthrough, collided_before, last_teleport, ignore_collision;
    bool expect_teleport;
  };
  // Taken together, the rows say that a move teleports when collisions are ignored or off, or when
  // passthrough is on, a collision is recorded and the last move was not itself a teleport.
  const Case cases[] = {
      {"swept by default", true, false, false, false, false, false},
      {"ignore collision", true, false, false, false, true, true},
      {"collisions off", false, false, false, false, false, true},
      {"passthrough while collided", true, true, true, false, false, true},
      {"passthrough, not collided", true, true, false, false, false, false},
      {"passthrough after a teleport", true, true, true, true, false, false},
      {"collided without passthrough", true, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves the pawn at 400 or 1000 and may leave a collision recorded, so both
    // pawn and state start afresh.
    pawn_->SetActorLocation({0, 0, 0});
    state_ = PawnMoveState();
    state_.collisions_enabled = c.collisions;
    state_.passthrough_enabled = c.passthrough;
    state_.collision_info.has_collided = c.collided_before;
    state_.was_last_move_teleport = c.last_teleport;

    moveTo(10, 0, c.ignore_collision);

    EXPECT_EQ(state_.was_last_move_teleport, c.expect_teleport);
    // current_position is the requested place, 1000, even when the sweep stops the pawn at 400.
    EXPECT_TRUE(state_.current_position.Equals({1000, 0, 0}, 1e-3f));
    const float reached = pawn_->GetActorLocation().X;
    EXPECT_NEAR(reached, c.expect_teleport ? 1000.0f : 400.0f, 0.1f);
    // A swept move into the wall is recorded as a collision; a teleport records none.
    EXPECT_EQ(state_.collision_info.has_collided, c.collided_before || !c.expect_teleport);
  }
}

TEST_F(VehiclePoseTest, PassthroughAlternatesTeleportAndSweepWhileCollided) {
  state_.passthrough_enabled = true;
  state_.collision_info.has_collided = true;
  std::vector<bool> teleports;
  for (int i = 0; i < 4; ++i) {
    // Moving east keeps clear of the wall, so has_collided stays as set above and only the last
    // move's flag makes the result alternate.
    moveTo(0, static_cast<float>(i + 1));
    teleports.push_back(state_.was_last_move_teleport);
  }
  EXPECT_EQ(teleports, (std::vector<bool>{true, false, true, false}));
}

TEST_F(VehiclePoseTest, MoveStartingInsideTheWallIsACollisionNotATeleport) {
  // At 480 the pawn spans 430 to 530 and already overlaps the wall's near face at 450.
  pawn_->SetActorLocation({480, 0, 0});
  moveTo(10, 0);
  EXPECT_FALSE(state_.was_last_move_teleport);
  EXPECT_LT(pawn_->GetActorLocation().X, 1000.0f);
  EXPECT_TRUE(state_.collision_info.has_collided);
}

TEST_F(VehiclePoseTest, TraceDrawsMovesLongerThanHalfAUnit) {
  state_.tracing_enabled = true;
  // Positions along east, in engine units; the traced point advances only with a drawn line.
  struct Step {
    float east_units;
    size_t lines_after;
    float traced_east_after;
  };
  // Distances count from the last traced point: 0.4 squared is 0.16, under the 0.25 limit; 0.6
  // gives 0.36 and draws; 1.0 is only 0.4 past 0.6; 1.2 is 0.6 past it and draws again.
  const Step steps[] = {{0.4f, 0, 0.0f}, {0.6f, 1, 0.6f}, {1.0f, 1, 0.6f}, {1.2f, 2, 1.2f}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.east_units);
    moveTo(0, s.east_units / 100);
    EXPECT_EQ(traceLines(), s.lines_after);
    EXPECT_NEAR(state_.last_debug_position.Y, s.traced_east_after, 1e-3f);
  }
  const engine::FDebugDrawItem& line = world_->DebugDraw().Items().back();
  EXPECT_TRUE(line.persistent);
  // Colour and thickness are the defaults of PawnMoveState, as the test never sets them.
  EXPECT_EQ(line.color, engine::FColor(169, 7, 228));
  EXPECT_FLOAT_EQ(line.thickness, 3.0f);

  state_.tracing_enabled = false;
  moveTo(0, 0.5f);
  EXPECT_EQ(traceLines(), 2u);
  // With tracing off the traced point still follows the pawn, here to 0.5 m or 50 units, without a
  // new line.
  EXPECT_NEAR(state_.last_debug_position.Y, 50.0f, 1e-3f);
}

TEST_F(VehiclePoseTest, CollisionRecordDescribesTheHitInLocalNed) {
  moveTo(10, 0);
  const CollisionInfo& info = state_.collision_info;
  ASSERT_TRUE(info.has_collided);
  EXPECT_EQ(info.object_name, "Wall");
  EXPECT_EQ(info.object_id, 42);
  EXPECT_TRUE(info.position.isApprox(Vec3f(4, 0, 0), 1e-3f)) << info.position.transpose();
  // The impact lies on the wall's near face, 450 units or 4.5 m north, while `position` is the
  // pawn's centre at 4 m.
  EXPECT_NEAR(info.impact_point.x(), 4.5f, 1e-3f);
  EXPECT_TRUE(info.normal.isApprox(Vec3f(-1, 0, 0), 1e-3f)) << info.normal.transpose();
  EXPECT_EQ(info.time_stamp, kNow);
  EXPECT_EQ(info.collision_count, 1);

  pawn_->SetActorLocation({0, 0, 0});
  moveTo(10, 0);
  // The record is not reset between hits, so the second one raises the count.
  EXPECT_EQ(state_.collision_info.collision_count, 2);
}

TEST(PawnCollisionRecord, HitWithoutAnotherActorAndOffsetFrame) {
  // 50 engine units per metre; no pawn hit, as when the engine reports none.
  GlobalNedTransform global(FTransform(), nullptr, 50);
  engine::AActor pawn;
  FHitResult hit;
  hit.ImpactNormal = FVector(0, 0.6f, 0.8f);
  hit.ImpactPoint = FVector(100, 50, -25);
  hit.PenetrationDepth = 5;
  CollisionInfo info;
  info.collision_count = 7;
  recordPawnCollision(info, pawn, global, nullptr, hit, kNow);
  // A null other actor is recorded with a placeholder name and the id -1.
  EXPECT_EQ(info.object_name, "(null)");
  EXPECT_EQ(info.object_id, -1);
  // The normal is a direction: Z changes sign because NED points down, but no scale is applied.
  EXPECT_TRUE(info.normal.isApprox(Vec3f(0, 0.6f, -0.8f)));
  // Points are divided by 50 and Z is negated: 100, 50 and -25 units become 2, 1 and 0.5 m.
  EXPECT_TRUE(info.impact_point.isApprox(Vec3f(2, 1, 0.5f)));
  // A depth is only scaled: 5 units at 50 per metre give 0.1 m.
  EXPECT_FLOAT_EQ(info.penetration_depth, 0.1f);
  EXPECT_EQ(info.collision_count, 8);
}

}  // namespace
}  // namespace qalt
