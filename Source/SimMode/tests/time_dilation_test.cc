/*
 * Checks that a clock speed handed over with a world object becomes that world's time dilation,
 * and that a world without settings gets one on-screen message instead.
 */
#include "Source/SimMode/time_dilation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/tests/sim_test_world.h"
#include "engine/framework/game_framework.h"
#include "engine/ui/on_screen_messages.h"

namespace qalt {
namespace {

class TimeDilation : public testing::SimTestWorld {};

TEST_F(TimeDilation, TheClockSpeedBecomesTheWorldsDilationOrTheMissingSettingsAreSaid) {
  setTimeDilationFromClockSpeed(world_, 2.5f);
  EXPECT_FLOAT_EQ(world_->GetWorldSettings()->TimeDilation, 2.5f);
  EXPECT_FLOAT_EQ(world_->GetEffectiveTimeDilation(), 2.5f);
  EXPECT_TRUE(engine_->OnScreenMessages().Snapshot().empty());

  // Kept so that the detached settings can be checked for an untouched 2.5 and put back at the
  // end.
  engine::AWorldSettings* settings = world_->GetWorldSettings();
  world_->SetWorldSettings(nullptr);
  setTimeDilationFromClockSpeed(world_, 4.0f);
  EXPECT_FLOAT_EQ(settings->TimeDilation, 2.5f);
  const auto lines = engine_->OnScreenMessages().Snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Failed:WorldSettings was nullptr");
  world_->SetWorldSettings(settings);
}

}  // namespace
}  // namespace qalt
