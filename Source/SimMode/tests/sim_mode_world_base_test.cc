// The world sim modes' place in the engine's class registry.

#include "Source/SimMode/sim_mode_world_base.h"

#include <gtest/gtest.h>

#include "Source/vonrel_registration.h"
#include "engine/object/class.h"

namespace qalt {
namespace {

// Looks classes up by name and follows their parent links without creating a sim mode or an
// engine.
TEST(SimModeWorldBase, TheMultirotorModeIsAWorldModeAndTheOthersAreNot) {
  // Registration comes first, as the lookups by name below depend on it.
  registerVonrelTypes();
  const engine::UClass* sim_mode = engine::FindClass("SimModeBase");
  // A class can be found by its short name, as above, or by its full script path.
  const engine::UClass* world_mode = engine::FindClass("/Script/Vonrel.SimModeWorldBase");
  ASSERT_NE(sim_mode, nullptr);
  ASSERT_NE(world_mode, nullptr);
  EXPECT_EQ(world_mode, ASimModeWorldBase::StaticClass());
  EXPECT_EQ(world_mode->GetSuperClass(), sim_mode);
  struct Case {
    const char* name;
    const engine::UClass* parent;
    bool has_physics_world;
  };
  const Case cases[] = {
      {"SimModeWorldMultiRotor", world_mode, true},
      {"SimModeCar", sim_mode, false},
      {"SimModeComputerVision", sim_mode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const engine::UClass* cls = engine::FindClass(c.name);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetSuperClass(), c.parent);
    EXPECT_TRUE(cls->IsChildOf(sim_mode));
    // The flag stands for descent from the world mode: true for the multirotor mode, false for the
    // two that derive directly from the base.
    EXPECT_EQ(cls->IsChildOf(world_mode), c.has_physics_world);
  }
}

}  // namespace
}  // namespace qalt
