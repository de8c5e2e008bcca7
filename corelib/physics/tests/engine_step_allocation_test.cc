// Counts heap allocations around physics steps with a replaced global operator new, so it lives
// in a test program of its own.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/physics_world.h"
#include "corelib/physics/tests/test_support.h"

// The replaced pair is consistent (malloc and free); the compiler cannot see that across the
// replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting) {
    ++allocations;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qalt {
namespace {

// Allocations made while `work` runs.
template <typename Work>
long allocationsDuring(Work work) {
  allocations = 0;
  counting = true;
  work();
  counting = false;
  return allocations;
}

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

  const long during = allocationsDuring([&] {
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
  const long during = allocationsDuring([&] {
    for (int i = 0; i < 1000; ++i) {
      world.worldUpdateCallback(0);
    }
  });
  EXPECT_EQ(during, 0);
}

}  // namespace
}  // namespace qalt
