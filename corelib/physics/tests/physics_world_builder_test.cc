/*
 * Checks how an engine name, a ground-lock flag and a wind vector become a physics engine, and how
 * that engine ends up in a running world. Two tests call makePhysicsEngine directly, with
 * hand-written choices and then with choices derived from JSON settings, and identify the result
 * by dynamic_cast. The last lets buildPhysicsWorld start a real stepping thread, so it reads the
 * body's motion under the world's lock.
 */
#include "corelib/physics/physics_world_builder.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/external_physics_engine.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

TEST(MakePhysicsEngine, ChoosesByName) {
  std::vector<std::string> warnings;
  const PhysicsWarningSink warn = [&](const std::string& text) {
    warnings.push_back(text);
  };

  // A null engine is a valid result here, not an error: the check for no warnings further down
  // covers this call too.
  EXPECT_EQ(makePhysicsEngine({"", true, Vec3f::Zero()}, warn), nullptr);

  auto fast = makePhysicsEngine({"FastPhysicsEngine", false, Vec3f(1, 2, 0)}, warn);
  auto* as_fast = dynamic_cast<FastPhysicsEngine*>(fast.get());
  ASSERT_NE(as_fast, nullptr);
  EXPECT_FALSE(as_fast->isGroundLockEnabled());
  EXPECT_EQ(as_fast->getWind(), Vec3f(1, 2, 0));
  // Only the name is given, so this pins the default of the ground lock. The temporary engine
  // lives until the end of the full expression, which keeps the raw pointer valid.
  EXPECT_TRUE(dynamic_cast<FastPhysicsEngine*>(
                  makePhysicsEngine(PhysicsEngineChoice{"FastPhysicsEngine"}, warn).get())
                  ->isGroundLockEnabled());

  auto external = makePhysicsEngine({"ExternalPhysicsEngine", true, Vec3f::Zero()}, warn);
  EXPECT_NE(dynamic_cast<ExternalPhysicsEngine*>(external.get()), nullptr);
  EXPECT_TRUE(warnings.empty());

  // Names match case-sensitively; a near miss gives no engine and one warning quoting the name as
  // passed.
  EXPECT_EQ(makePhysicsEngine({"fastphysicsengine", true, Vec3f::Zero()}, warn), nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Unrecognized physics engine name: fastphysicsengine");
}

TEST(MakePhysicsEngine, TheSettingsChooseTheGroundLockAndWind) {
  struct Case {
    const char* document;
    bool ground_lock;
  };
  // A missing section and an empty one both leave the lock on; only an explicit false turns it
  // off.
  for (const Case& c : {
           Case{R"({"SimMode": "Multirotor"})", true},
           Case{R"({"SimMode": "Multirotor", "FastPhysicsEngine": {}})", true},
           Case{R"({"SimMode": "Multirotor", "FastPhysicsEngine": {"EnableGroundLock": false},
                   "Wind": {"X": 3}})",
                false},
       }) {
    SettingsJson settings_json;
    settings_json.loadJsonString(c.document);
    SimulatorSettings settings;
    settings.loadSettings(settings_json, nullptr);
    auto engine = makePhysicsEngine(physicsEngineChoice(settings), nullptr);
    auto* fast = dynamic_cast<FastPhysicsEngine*>(engine.get());
    ASSERT_NE(fast, nullptr) << c.document;
    EXPECT_EQ(fast->isGroundLockEnabled(), c.ground_lock) << c.document;
    // Compared with the loaded settings rather than a literal, so this tests the handover, not the
    // parsing.
    EXPECT_EQ(fast->getWind(), settings.wind) << c.document;
  }
}

TEST(BuildPhysicsWorld, ReplacesThePreviousWorldAndStartsStepping) {
  getGlobalClock(std::make_shared<SteppableClock>(0.003));
  // Declared before the world, so it is destroyed after it: the stepping thread uses the body by
  // pointer.
  testing::BodyRig rig;
  rig.kinematics.reset();
  std::unique_ptr<PhysicsWorld> world;
  PhysicsEngine* engine = buildPhysicsWorld(world, {&rig.body}, 1000000,
                                            {"FastPhysicsEngine", true, Vec3f::Zero()}, nullptr);
  ASSERT_NE(world, nullptr);
  ASSERT_EQ(engine, world->getPhysicsEngine());
  EXPECT_EQ(engine->getMembers().size(), 1u);
  EXPECT_EQ(world->getUpdatePeriodNanos(), 1000000u);

  // Polls for up to 5000 sleeps of 1 ms, at least 5 s, until gravity shows as positive z velocity.
  // The lock is released before each sleep so the thread can step.
  const bool stepped = [&] {
    for (int i = 0; i < 5000; ++i) {
      world->lock();
      const bool moved = rig.body.getKinematics().linear_velocity.z() > 0;
      world->unlock();
      if (moved) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }();
  ASSERT_TRUE(stepped);

  // Replacing the world stops the old thread before the new world resets the body again.
  engine = buildPhysicsWorld(world, {&rig.body}, 1000000, {"", true, Vec3f::Zero()}, nullptr);
  EXPECT_EQ(engine, nullptr);
  world->lock();
  // The two are the report collector and the body; without an engine there is no third.
  EXPECT_EQ(world->getMembers().size(), 2u);
  world->unlock();
  world.reset();
}

}  // namespace
}  // namespace qalt
