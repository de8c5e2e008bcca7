// Counts heap allocations around physics steps with a replaced global operator new, so it lives
// in a test program of its own.

#include <memory>

#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/physics_world.h"
#include "corelib/physics/tests/allocation_counter.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

TEST(EngineStepAllocation, FastEngineStepAllocatesNothing) {
  auto clock = std::make_shared<SteppableClock>(0.003);
  getGlobalClock(clock);
  testing::BodyRig rig;
  rig.addQuadrotorLayout();
  FastPhysicsEngine engine(true, Vec3f(3, 1, 0));
  engine.insert(&rig.body);
  rig.reset();
  engine.reset();
  for (testing::Thruster& thruster : rig.body.thrusters) {
    thruster.thrust = 3;
  }
  // A long object name: copying it would allocate.
  CollisionInfo hit;
  hit.has_collided = true;
  hit.normal = Vec3f(0, 0, -1);
  hit.object_name = "SM_a_rather_long_ground_mesh_name_beyond_any_small_buffer";
  // The engine side's first hand-over sizes the body's copy of the name; later ones reuse it.
  rig.body.setCollisionInfo(hit);

  const long during = testing::allocationsDuring([&] {
    for (int i = 0; i < 2000; ++i) {
      if (i % 500 == 100) {  // land now and then, then lift off again
        hit.position = rig.body.getKinematics().position;
        hit.time_stamp = clock->nowNanos();
        rig.body.setCollisionInfo(hit);
      }
      clock->step();
      rig.body.update();
      engine.update();
    }
  });
  EXPECT_GT(rig.body.getCollisionTally().collision_response_count, 0u);
  EXPECT_EQ(during, 0);
}

TEST(EngineStepAllocation, WorldStepAllocatesNothing) {
  getGlobalClock(std::make_shared<SteppableClock>(0.003));
  testing::BodyRig a, b;
  a.addQuadrotorLayout();
  a.kinematics.reset();
  b.kinematics.reset();
  PhysicsWorld world(std::make_unique<FastPhysicsEngine>(), {&a.body, &b.body}, 3000000,
                     /*state_report=*/true, /*start_thread=*/false);
  const long during = testing::allocationsDuring([&] {
    for (int i = 0; i < 1000; ++i) {
      world.worldUpdateCallback(0);
    }
  });
  EXPECT_EQ(during, 0);
}

}  // namespace
}  // namespace qalt
