// A scene changed commit after commit answers as one built afresh from its components: the
// snapshot it publishes reuses what did not change (the actors' index, a moved component's
// shapes, the staged shape tree), and none of that may show in an answer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/collision/triangle_mesh.h"

namespace engine::collision {
namespace {

using Eigen::Vector3d;

ComponentDesc Placed(ActorId actor, const std::string& name, Shape shape, const Vector3d& location,
                     const Eigen::Quaterniond& rotation = Eigen::Quaterniond::Identity(),
                     const Vector3d& scale = Vector3d::Ones()) {
  ComponentDesc desc;
  desc.actor_id = actor;
  desc.actor_name = "Actor" + std::to_string(actor);
  desc.component_name = name;
  desc.shape = std::move(shape);
  desc.transform = FTransform(ToFQuat(rotation), ToFVector(location), ToFVector(scale));
  desc.stencil = static_cast<int>(actor);
  desc.material_color = FLinearColor(0.1F * static_cast<float>(actor % 10), 0.5F, 0.25F, 1.0F);
  // The ground and walls get the pawn type too, so a test that needs another kind of mover has to
  // set it, as the component sweep test does for the last body.
  desc.object_type = CollisionChannel::kPawn;
  return desc;
}

std::shared_ptr<const TriangleMesh> Pyramid() {
  std::vector<Eigen::Vector3f> vertices = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
  // Each triangle winds counter-clockwise seen from outside, so the cross product of its edges
  // points outward. For {0, 2, 1} it is (0, 100, 0) x (100, 0, 0), which points along -z, out of
  // the base. Keep that order when editing the faces.
  std::vector<TriangleMesh::Triangle> triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
}

// An angle-axis rotation needs a unit axis. Normalizing here lets callers pass something like
// (0.1, 0.2, 1) as it is; a zero axis has no direction and must not be passed.
Eigen::Quaterniond Turned(double radians, const Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(radians, axis.normalized()));
}

// Every field of two answers, exactly; components by name, since the fresh scene's ids differ.
void ExpectSameHit(const HitResult& hit, const HitResult& expected) {
  // Compares with plain equality, no tolerance, because both answers should come from the same
  // arithmetic on the same values. Misses are compared as well, so the fields left in an empty
  // result must agree too. component_id is left out; tests that sweep one scene both ways compare
  // it themselves.
  EXPECT_EQ(hit.blocking_hit, expected.blocking_hit);
  EXPECT_EQ(hit.time, expected.time);
  EXPECT_EQ(hit.distance, expected.distance);
  EXPECT_EQ(hit.impact_point, expected.impact_point);
  EXPECT_EQ(hit.impact_normal, expected.impact_normal);
  EXPECT_EQ(hit.location, expected.location);
  EXPECT_EQ(hit.normal, expected.normal);
  EXPECT_EQ(hit.start_penetrating, expected.start_penetrating);
  EXPECT_EQ(hit.penetration_depth, expected.penetration_depth);
  EXPECT_EQ(hit.actor_id, expected.actor_id);
  EXPECT_EQ(hit.actor_name, expected.actor_name);
  EXPECT_EQ(hit.component_name, expected.component_name);
  EXPECT_EQ(hit.stencil, expected.stencil);
  EXPECT_TRUE(hit.material_color == expected.material_color);
}

// The scene's latest snapshot against a scene built in one commit from the same components, in
// the same order: the components and what cameras see, then traces, multi traces, sweeps
// (plain, prepared, staged) and overlaps over the ground the actors stand on.
void ExpectAnswersOfAFreshBuild(Scene& scene, PreparedSweep& near) {
  // Expects the caller to have committed: the staged sweep below reads the scene's pending state,
  // yet is held to the answer of the fresh build, which knows just the published components.
  const std::shared_ptr<const SceneSnapshot> now = scene.Snapshot();
  Scene fresh;
  // Adding in snapshot order makes index i mean the same component in both scenes, which the
  // index-by-index comparisons below rely on.
  for (std::size_t i = 0; i < now->component_count(); ++i)
    fresh.AddComponent(now->component(i).desc);
  fresh.Commit();
  const std::shared_ptr<const SceneSnapshot> built = fresh.Snapshot();

  // An ASSERT leaves this helper at once, so the loop below can't index past the shorter list. It
  // does not stop the calling test, which goes on to its next step.
  ASSERT_EQ(now->component_count(), built->component_count());
  for (std::size_t i = 0; i < now->component_count(); ++i) {
    const SceneComponent& a = now->component(i);
    const SceneComponent& b = built->component(i);
    SCOPED_TRACE(a.desc.component_name);
    EXPECT_EQ(a.desc.component_name, b.desc.component_name);
    EXPECT_TRUE(a.world_bounds.min() == b.world_bounds.min() &&
                a.world_bounds.max() == b.world_bounds.max());
    EXPECT_EQ(now->ActorComponents(a.desc.actor_id).size(),
              built->ActorComponents(a.desc.actor_id).size());
    const Eigen::AlignedBox3d actor_a = now->ActorBounds(a.desc.actor_id);
    const Eigen::AlignedBox3d actor_b = built->ActorBounds(a.desc.actor_id);
    EXPECT_TRUE(actor_a.min() == actor_b.min() && actor_a.max() == actor_b.max());
  }
  // Rendered shapes are compared in order and with exact matrices in both directions, so a
  // transform reused from before a move fails here even if no trace happens to hit the shape.
  ASSERT_EQ(now->rendered_shapes().size(), built->rendered_shapes().size());
  for (std::size_t i = 0; i < now->rendered_shapes().size(); ++i) {
    const RenderedShape& a = now->rendered_shapes()[i];
    const RenderedShape& b = built->rendered_shapes()[i];
    EXPECT_EQ(a.component->desc.component_name, b.component->desc.component_name);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_TRUE(a.to_world.matrix() == b.to_world.matrix());
    EXPECT_TRUE(a.from_world.matrix() == b.from_world.matrix());
  }

  TraceParams camera;
  camera.target = TraceTarget::kRendered;
  TraceParams visibility;
  TraceParams pawn_overlaps;
  pawn_overlaps.channel = CollisionChannel::kPawn;
  TraceParams by_name;
  // Ignoring by name takes whole actors out of the trace, here drones 0 and 2. Actor12 is
  // destroyed in a later step, after which its name matches nothing.
  by_name.ignored_actor_names = {"Actor10", "Actor12"};
  SweepParams sweep;
  sweep.channel = CollisionChannel::kPawn;
  const SweepShape cube = BoxShape{{30, 30, 10}};
  // The grid has 27 x 11 = 297 points, covering the row of drones, the pyramid, the sensor and the
  // place where actor 15 is spawned, with a margin around them.
  for (double x = -150; x <= 1150; x += 50) {
    for (double y = -150; y <= 350; y += 50) {
      SCOPED_TRACE(::testing::Message() << "at " << x << ", " << y);
      const Vector3d top(x, y, 600);
      // The trace leans slightly instead of running straight down, and ends below the ground. If
      // nothing stops it sooner, it crosses z = 0 at 600 / 650, about 0.92 of its length.
      const Vector3d bottom(x + 7, y - 3, -50);
      for (const TraceParams* params : {&camera, &visibility, &by_name}) {
        HitResult a;
        HitResult b;
        EXPECT_EQ(now->TraceSingle(top, bottom, *params, &a),
                  built->TraceSingle(top, bottom, *params, &b));
        ExpectSameHit(a, b);
      }
      std::vector<HitResult> multi_a;
      std::vector<HitResult> multi_b;
      // A long, nearly level line at height 60 can cross several components at once, so this also
      // checks the order of the hits: they are compared pairwise by position in the list.
      const Vector3d side(x - 400, y + 20, 60);
      EXPECT_EQ(now->TraceMulti(side, {x + 400, y - 20, 60}, pawn_overlaps, &multi_a),
                built->TraceMulti(side, {x + 400, y - 20, 60}, pawn_overlaps, &multi_b));
      ASSERT_EQ(multi_a.size(), multi_b.size());
      for (std::size_t k = 0; k < multi_a.size(); ++k) ExpectSameHit(multi_a[k], multi_b[k]);

      const FTransform start(ToFVector(Vector3d(x, y, 300)));
      const Vector3d down(x + 11, y + 5, 20);
      HitResult plain;
      HitResult through_near;
      HitResult staged;
      HitResult expected;
      // One sweep is asked four ways. The fresh snapshot gives the expected answer, and the
      // updated scene must match it through its snapshot, through the prepared sweep and through
      // its staged state.
      const bool found = built->SweepSingle(cube, start, down, sweep, &expected);
      EXPECT_EQ(now->SweepSingle(cube, start, down, sweep, &plain), found);
      ExpectSameHit(plain, expected);
      // `near` carries its own shape, scale and parameters, so it must have been prepared with the
      // same box and channel as `cube` and `sweep` here. Changing one means changing the other in
      // the calling test.
      EXPECT_EQ(scene.SweepSingle(near, start.Rotation, start.Translation, down, &through_near),
                found);
      ExpectSameHit(through_near, expected);
      EXPECT_EQ(scene.SweepSingleStaged(cube, start, down, sweep, &staged), found);
      ExpectSameHit(staged, expected);

      OverlapBox box;
      // The box spans z from 20 to 60, so it stays clear of the ground at 0, which would otherwise
      // make the answer true all over the grid.
      box.centre = Vector3d(x, y, 40);
      box.half_extents = Vector3d(20, 20, 20);
      EXPECT_EQ(now->OverlapBlockingTest(box, visibility),
                built->OverlapBlockingTest(box, visibility));
    }
  }
}

// The ground, a pyramid mesh, a glass wall pawns pass through, a sensor box that overlaps pawns,
// and a row of drones: a body box and a rotor cylinder each, actors 10 to 14.
class SceneUpdateTest : public ::testing::Test {
 protected:
  // The order of adding matters: tests look components up by snapshot index. The four fixed ones
  // take 0 to 3, then each drone adds its body and its rotor, so the pyramid is 1 and Body1 is 4 +
  // 2 = 6.
  SceneUpdateTest() {
    scene_.AddComponent(Placed(1, "Ground", PlaneShape{{5000, 5000}}, {0, 0, 0}));
    scene_.AddComponent(Placed(2, "Pyramid", MeshShape{Pyramid()}, {900, 200, 0}));
    ComponentDesc glass = Placed(3, "Glass", BoxShape{{20, 400, 200}}, {-100, 0, 200});
    glass.collision.Set(CollisionChannel::kPawn, CollisionResponse::kIgnore);
    scene_.AddComponent(glass);
    ComponentDesc sensor = Placed(4, "Sensor", BoxShape{{60, 60, 60}}, {600, 300, 60});
    sensor.collision.Set(CollisionChannel::kPawn, CollisionResponse::kOverlap);
    scene_.AddComponent(sensor);
    for (int drone = 0; drone < 5; ++drone) {
      const ActorId actor = 10 + drone;
      // Drones stand 200 apart and each 5 higher than the last: drone 3 is at (600, 100, 55),
      // turned by 0.9 radians. The rotor's offset is added in world axes and doesn't turn with the
      // body.
      const Vector3d at(200.0 * drone, 100, 40 + 5.0 * drone);
      body_.push_back(
          scene_.AddComponent(Placed(actor, "Body" + std::to_string(drone), BoxShape{{30, 30, 10}},
                                     at, Turned(0.3 * drone, Vector3d::UnitZ()))));
      rotor_.push_back(
          scene_.AddComponent(Placed(actor, "Rotor" + std::to_string(drone), CylinderShape{12, 2},
                                     at + Vector3d(20, 20, 15))));
    }
    // Committing here gives each test a published snapshot and nothing pending, which the tests
    // that check HasPendingChanges start from.
    scene_.Commit();
  }

  // Moves the component to `location`, turned by `yaw`, its scale kept.
  void Move(ComponentId id, const Vector3d& location, double yaw) {
    // Starts from the staged description, not the published one, because Update takes a whole
    // description. When body_[0] is moved right after SetCollision in the same commit, a published
    // copy would put the old responses back. The id must still exist, or the optional is empty.
    ComponentDesc desc = *scene_.StagedDesc(id);
    desc.transform.Translation = ToFVector(location);
    // The axis is tilted off vertical, so a nonzero `yaw` also tips the shape and its bounds
    // change in all three axes. Zero gives no rotation at all.
    desc.transform.Rotation = ToFQuat(Turned(yaw, Vector3d(0.1, 0.2, 1)));
    scene_.Update(id, desc);
  }

  Scene scene_;
  // Indexed by drone number. Ids stay in both vectors after their component is removed, so the
  // indices of the others don't shift; later steps have to skip the removed ones.
  std::vector<ComponentId> body_;
  std::vector<ComponentId> rotor_;
};

TEST_F(SceneUpdateTest, ASceneChangedCommitAfterCommitAnswersAsAFreshBuild) {
  // Steps run in order on one scene and build on each other: a change made in one is still there
  // for those after it. The name labels failures.
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"moves",
       [&] {
         for (int drone = 0; drone < 5; ++drone) {
           Move(body_[drone], {200.0 * drone + 13, 90, 60}, 0.2 * drone);
           Move(rotor_[drone], {200.0 * drone + 33, 110, 75}, 1.1 * drone);
         }
       }},
      {"moves swept between, one twice",
       [&] {
         // The hit is not examined. The sweep is there to make the scene answer from its pending
         // state between two moves of body_[1], passing over the spot the first move gave it.
         // Nothing kept from that first position may remain after the second move and the commit.
         HitResult hit;
         SweepParams params;
         params.channel = CollisionChannel::kPawn;
         Move(body_[1], {260, 120, 45}, 0.5);
         scene_.SweepSingleStaged(BoxShape{{30, 30, 10}}, FTransform(FVector(260, 120, 300)),
                                  {260, 120, 0}, params, &hit);
         Move(body_[1], {270, 130, 35}, 0.6);
         Move(body_[2], {600, 300, 60}, 0.0);  // into the sensor
       }},
      {"a move with a new scale",
       [&] {
         // Goes through SetTransform instead of Update and keeps the rotation. The uneven scale
         // means shapes reused from before, merely shifted, would give wrong answers.
         FTransform moved = scene_.StagedDesc(body_[3])->transform;
         moved.Translation = FVector(650, 80, 50);
         moved.Scale3D = FVector(1.5, 0.5, 2);
         scene_.SetTransform(body_[3], moved);
       }},
      {"spawns",
       [&] {
         // Pushed in step with the rotor, so actor 15 is found at index 5 of both vectors in the
         // last step.
         body_.push_back(
             scene_.AddComponent(Placed(15, "Body5", BoxShape{{30, 30, 10}}, {1000, 0, 30})));
         rotor_.push_back(scene_.AddComponent(Placed(15, "Rotor5", SphereShape{15}, {1020, 20, 50},
                                                     Turned(0.4, Vector3d::UnitX()), {1, 2, 1})));
       }},
      {"destroys",
       [&] {
         // Taken before the removal, since there is no description to read afterwards. It gives
         // Update a well-formed description, so the exception below comes from the id.
         const ComponentDesc kept = *scene_.StagedDesc(rotor_[0]);
         scene_.RemoveComponent(rotor_[0]);
         // Takes out both components of drone 2, so body_[2] and rotor_[2] go together, whereas
         // removing rotor_[0] leaves actor 10 with its body.
         scene_.RemoveActor(12);
         // A component gone alone or with its actor is found by nothing that asks by its id.
         for (ComponentId gone : {rotor_[0], body_[2], rotor_[2]}) {
           SCOPED_TRACE(gone);
           EXPECT_FALSE(scene_.StagedDesc(gone).has_value());
           EXPECT_THROW(scene_.Update(gone, kept), std::invalid_argument);
           HitResult hit;
           EXPECT_FALSE(
               scene_.SweepComponentStaged(gone, FTransform(), {0, 0, -100}, kNoActor, &hit));
         }
       }},
      {"shape changes",
       [&] {
         scene_.SetShape(body_[4], SphereShape{25});
         // Index 1 is still the pyramid, because the components removed so far were all added
         // after it.
         ComponentDesc pyramid = scene_.Snapshot()->component(1).desc;
         pyramid.transform.Scale3D = FVector(2, 1, 1.5);
         scene_.Update(scene_.Snapshot()->component(1).id, pyramid);
       }},
      {"responses, visibility and looks",
       [&] {
         // Field setters and a whole-description Move fall on body_[0] within one commit, so the
         // move has to keep the responses staged just before it.
         CollisionResponses none = CollisionResponses::IgnoreAll();
         scene_.SetCollision(body_[0], none);
         scene_.SetVisible(rotor_[1], false);
         scene_.SetStencil(body_[1], 77);
         scene_.SetMaterialColor(body_[3], FLinearColor(0.9F, 0.1F, 0.1F, 1.0F));
         Move(body_[0], {20, 80, 40}, 0.1);
       }},
      {"moves after every kind of change",
       [&] {
         // Uses just the components still alive: Update throws for rotor_[0], body_[2] and
         // rotor_[2], which were removed earlier.
         Move(body_[0], {30, 70, 50}, 0.2);
         Move(body_[3], {640, 90, 70}, 0.3);
         Move(body_[4], {820, 100, 45}, 0.4);
         Move(body_[5], {1010, 10, 40}, 0.5);
         Move(rotor_[5], {1030, 30, 60}, 0.6);
       }},
  };
  SweepParams sweep;
  sweep.channel = CollisionChannel::kPawn;
  // Made once and carried through all the steps, so whatever it keeps from one sweep to the next
  // has to hold up when the scene changes beneath it.
  PreparedSweep near(BoxShape{{30, 30, 10}}, FVector(1, 1, 1), sweep);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    scene_.Commit();
    ExpectAnswersOfAFreshBuild(scene_, near);
  }
}

TEST_F(SceneUpdateTest, AnUpdateToWhatAComponentHasChangesNothing) {
  // The version shows whether the later Commit published anything: with no pending change it must
  // stay the same.
  const std::uint64_t version = scene_.Snapshot()->version();
  for (std::size_t i = 0; i < scene_.Snapshot()->component_count(); ++i) {
    const SceneComponent& component = scene_.Snapshot()->component(i);
    // Equal, not the same: the surface and the responses are copies.
    ComponentDesc same = component.desc;
    // Three ways of writing back the same values. Each must compare contents to notice that
    // nothing changed, for all the shapes in the fixture, the mesh included.
    scene_.Update(component.id, same);
    scene_.SetShape(component.id, same.shape);
    scene_.SetTransform(component.id, same.transform);
  }
  EXPECT_FALSE(scene_.HasPendingChanges());
  scene_.Commit();
  EXPECT_EQ(scene_.Snapshot()->version(), version);

  // A zero of the other sign is a change: answers may carry its sign.
  ComponentDesc flipped = *scene_.StagedDesc(body_[0]);
  // Body0 stands at x = 200 * 0 = 0, so this changes nothing but the sign. Ordinary comparison has
  // -0.0 equal to 0.0, so a plain == on the translation would miss the update.
  flipped.transform.Translation.X = -0.0;
  scene_.Update(body_[0], flipped);
  EXPECT_TRUE(scene_.HasPendingChanges());
}

TEST_F(SceneUpdateTest, AComponentSweptAsItMovesMeetsWhatItsOwnRecordWould) {
  // Bodies of three kinds, one turned and scaled unevenly, swept down onto the ground, the
  // pyramid, the sensor (which it does not block) and each other.
  scene_.SetShape(body_[1], SphereShape{25});
  // None of these changes is committed. Both sweeps compared below work on the staged state, so
  // they must already see the new shape, scale and object type.
  ComponentDesc scaled = *scene_.StagedDesc(body_[3]);
  scaled.transform.Scale3D = FVector(1.5, 0.5, 2);
  scene_.Update(body_[3], scaled);
  scene_.SetObjectType(body_[4], CollisionChannel::kWorldDynamic);
  int stopped = 0;
  for (std::size_t drone = 0; drone < body_.size(); ++drone) {
    const ComponentDesc mover = *scene_.StagedDesc(body_[drone]);
    // Spells out by hand what SweepComponentStaged should take from the component's own record:
    // its object type as the channel, its responses, and its actor left out so it doesn't hit its
    // own body or rotor.
    SweepParams params;
    params.channel = mover.object_type;
    params.responses = mover.collision;
    params.ignored_actor_ids = {mover.actor_id};
    for (const Vector3d& to : {Vector3d(0, 100, -20), Vector3d(920, 220, 10),
                               Vector3d(600, 300, 60), Vector3d(200, 100, 40)}) {
      SCOPED_TRACE(::testing::Message() << mover.component_name << " to " << to.transpose());
      FTransform from = mover.transform;
      from.Translation = ToFVector(Vector3d(to.x() + 40, to.y() - 30, 300));
      HitResult expected;
      HitResult hit;
      // The mover's shape is unpacked and wrapped again as a SweepShape, since the general sweep
      // takes that type and not the Shape a component holds.
      const bool found = std::visit(
          [&](const auto& shape) {
            return scene_.SweepSingleStaged(SweepShape(shape), from, to, params, &expected);
          },
          mover.shape);
      EXPECT_EQ(scene_.SweepComponentStaged(body_[drone], from, to, mover.actor_id, &hit), found);
      ExpectSameHit(hit, expected);
      // Both answers come from one scene, so ids can be compared here, which ExpectSameHit leaves
      // out.
      EXPECT_EQ(hit.component_id, expected.component_id);
      stopped += found ? 1 : 0;
    }
  }
  // There are 5 bodies x 4 targets = 20 sweeps, and at least 11 must be stopped. Without this, two
  // searches that both found nothing would pass.
  EXPECT_GT(stopped, 10);
  HitResult hit;
  // Set beforehand to show that a sweep for an unknown id resets the result and doesn't just
  // return false.
  hit.blocking_hit = true;
  EXPECT_FALSE(scene_.SweepComponentStaged(12345, FTransform(), {0, 0, -100}, kNoActor, &hit));
  EXPECT_FALSE(hit.blocking_hit);
}

// A mover high above the ground, swept a short way at each frame while the world around it
// changes: whatever it found clear before, each answer is the full search's, and what comes
// into its way stops it.
TEST(SceneStagedSweepTest, ARepeatedShortSweepMeetsWhatComesNearAsAFullSearchWould) {
  struct World {
    Scene scene;
    ComponentId mover = kNoComponent;
    ComponentId neighbour = kNoComponent;
    ComponentId wall = kNoComponent;
    ComponentId glass = kNoComponent;
  };
  const auto make_world = [](World& world) {
    world.scene.AddComponent(Placed(1, "Ground", PlaneShape{{5000, 5000}}, {0, 0, 0}));
    world.mover = world.scene.AddComponent(
        Placed(10, "Body", BoxShape{{30, 30, 10}}, {0, 0, 300}, Turned(0.3, Vector3d::UnitZ())));
    // Shares the body's actor but is never moved along with it. The sweeps ignore actor 10, so it
    // can't stop the body it overlaps.
    world.scene.AddComponent(Placed(10, "Rotor", CylinderShape{12, 2}, {20, 20, 315}));
    world.neighbour =
        world.scene.AddComponent(Placed(11, "Neighbour", BoxShape{{30, 30, 10}}, {300, 0, 300}));
    world.wall =
        world.scene.AddComponent(Placed(12, "Wall", BoxShape{{20, 400, 200}}, {0, 900, 0}));
    // Stands in the mover's way from the start, but lets pawns through. The wall case later uses
    // the same spot, (52, 0, 300).
    ComponentDesc glass = Placed(13, "Glass", BoxShape{{20, 400, 200}}, {52, 0, 300});
    glass.collision.Set(CollisionChannel::kPawn, CollisionResponse::kIgnore);
    world.glass = world.scene.AddComponent(glass);
    world.scene.Commit();
  };
  const auto move = [](Scene& scene, ComponentId id, const Vector3d& location) {
    ComponentDesc desc = *scene.StagedDesc(id);
    desc.transform.Translation = ToFVector(location);
    scene.Update(id, desc);
  };
  struct Case {
    const char* what;
    // The change before the mover's sweep at frame `frame`.
    std::function<void(World&, int frame)> change;
  };
  const Case cases[] = {
      {"a neighbour creeping up, moved twice a frame",
       [&](World& w, int frame) {
         // The second move replaces the first before any sweep, so x = 299 - 3.5 * frame is what
         // counts: 299 at frame 0, 159 at frame 40 and 22.5 at frame 79.
         move(w.scene, w.neighbour, {300.0 - 3.5 * frame, 0, 300});
         move(w.scene, w.neighbour, {299.0 - 3.5 * frame, 1, 300});
       }},
      {"a wall put in its way at once",
       [&](World& w, int frame) {
         if (frame == 40)
           move(w.scene, w.wall, {52, 0, 300});
       }},
      {"glass it passed through blocking it now",
       [&](World& w, int frame) {
         if (frame == 40) {
           // Default responses replace the ones that ignored pawns, while the glass stays where it
           // is. A sweep that watched for nothing but movement nearby would miss this.
           CollisionResponses blocks;
           w.scene.SetCollision(w.glass, blocks);
         }
       }},
      {"a shape added in its way",
       [&](World& w, int frame) {
         if (frame == 40)
           w.scene.AddComponent(Placed(14, "Post", SphereShape{20}, {50, 5, 305}));
       }},
      {"a neighbour coming in fast, a frame uncommitted",
       [&](World& w, int frame) {
         // Holds still through frame 30, then comes 20 closer each frame: x is 280 at frame 31 and
         // 60 at frame 42. Some of these moves are swept against before they are committed.
         if (frame > 30)
           move(w.scene, w.neighbour, {300.0 - 20 * (frame - 30), 4, 302});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own world, so a wall or post placed by one can't stop the mover in the
    // next.
    World world;
    make_world(world);
    int clear = 0;
    int stopped = 0;
    Vector3d at(0, 0, 300);
    for (int frame = 0; frame < 80; ++frame) {
      SCOPED_TRACE(frame);
      c.change(world, frame);
      // Read after the change and from the staged state, so the sweep uses the mover's record as
      // it stands in this frame.
      const ComponentDesc mover = *world.scene.StagedDesc(world.mover);
      SweepParams params;
      params.channel = mover.object_type;
      params.responses = mover.collision;
      params.ignored_actor_ids = {mover.actor_id};
      FTransform from = mover.transform;
      from.Translation = ToFVector(at);
      // A settling drone's moves: small steps to and fro, now and then none.
      const double sign = frame % 2 == 0 ? 1.0 : -1.0;
      // Frames divisible by 7, frame 0 among them, sweep a zero length. In the others x and z go
      // back and forth while y never goes back: frame 1 steps by (-0.3, 0.05, -0.1), frame 2 by
      // (0.3, 0.1, 0.1).
      const Vector3d to =
          frame % 7 == 0 ? at : at + Vector3d(0.3 * sign, 0.05 * (frame % 3), 0.1 * sign);
      HitResult expected;
      HitResult hit;
      // The box repeats the mover's shape from make_world and has to be changed together with it.
      const bool found =
          world.scene.SweepSingleStaged(BoxShape{{30, 30, 10}}, from, to, params, &expected);
      EXPECT_EQ(world.scene.SweepComponentStaged(world.mover, from, to, mover.actor_id, &hit),
                found);
      ExpectSameHit(hit, expected);
      EXPECT_EQ(hit.component_id, expected.component_id);
      (found ? stopped : clear) += 1;
      // The mover ends where it was stopped, or at its goal if clear, and the next frame starts
      // from there. Staging that position also makes the mover's own record change as the frames
      // go by.
      at = found ? hit.location : to;
      move(world.scene, world.mover, at);
      // Frames 3, 7, 11 and so on leave their changes pending, so the following sweep runs with
      // uncommitted moves of two frames behind it.
      if (frame % 4 != 3)
        world.scene.Commit();
    }
    // The mover went clear for a while, then was stopped.
    EXPECT_GT(clear, 20);
    EXPECT_GT(stopped, 0);
  }
}

TEST_F(SceneUpdateTest, ABadUpdateChangesNothing) {
  ComponentDesc bad = *scene_.StagedDesc(body_[1]);
  // A valid new position goes along with the bad shape, so an update applied in part before it was
  // rejected would show in the last check.
  bad.transform.Translation = FVector(5, 5, 5);
  bad.shape = BoxShape{{-1, 1, 1}};
  EXPECT_THROW(scene_.Update(body_[1], bad), std::invalid_argument);
  EXPECT_THROW(scene_.Update(12345, *scene_.StagedDesc(body_[1])), std::invalid_argument);
  EXPECT_FALSE(scene_.HasPendingChanges());
  // Index 4 + 2 is Body1: four fixed components, then Body0 and Rotor0. Its staged position must
  // still equal the published one.
  EXPECT_EQ(scene_.StagedDesc(body_[1])->transform.Translation,
            scene_.Snapshot()->component(4 + 2).desc.transform.Translation);
}

}  // namespace
}  // namespace engine::collision
