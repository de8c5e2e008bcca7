/*
 * Checks how the time-of-day settings turn the level's directional light and inform the sky
 * sphere, and what the screen then says. The fixture writes one level with a sun and a sky sphere
 * and one with neither; start() puts the settings on the command line and runs the engine on the
 * chosen level. Expected angles come from sunPositionAt for the same moment and place, so the
 * tests cover the path from settings to light and not the astronomy.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/SimMode/sun_position.h"
#include "Source/World/world_sim_api.h"
#include "Source/tests/screen_texts.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::screenTexts;

const char* kAssets = R"({
  "/Engine/EngineSky/BP_Sky_Sphere": {"class": "Blueprint", "parent": "SkySphere"}})";

// The sun's pitch of -30 and yaw of 45 are the baseline that the tests expect back when the sun is
// not moved.
const char* kSkyLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [
    {"class": "PlayerStart", "name": "PlayerStart"},
    {"class": "DirectionalLight", "name": "Sun", "rotation": [-30, 45, 0]},
    {"class": "/Engine/EngineSky/BP_Sky_Sphere", "name": "Sky",
     "properties": {"Directional light actor": "Sun"}}
  ]})";

const char* kBareLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [{"class": "PlayerStart", "name": "PlayerStart"}]})";

// Local time is UTC here, so dates in the settings are UTC dates.
class SimModeTimeOfDayTest : public ::testing::Test {
 protected:
  // The zone must be set before a start parses a date, and tzset makes the C library take up the
  // changed variable.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    registerVonrelTypes();
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Sky.json", kSkyLevel);
    content_.Write("Maps/Bare.json", kBareLevel);
  }
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  // The time_of_day argument is a complete JSON object, unlike a run of members. The origin given
  // here must match the latitude and longitude that the test passes to sunPositionAt.
  void start(const std::string& time_of_day, const char* map = "Sky") {
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false,
          "Vehicles": {"Idle": {"VehicleType": "ComputerVision", "AutoCreate": false}},
          "OriginGeopoint": {"Latitude": 47.64, "Longitude": -122.14, "Altitude": 0},
          "TimeOfDay": )" +
        time_of_day + "}"});
    engine_ =
        std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root(), map));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
  }

  engine::FRotator sunRotation() const {
    return engine_->GetWorld()->FindActorByName("Sun")->GetActorRotation();
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
};

TEST_F(SimModeTimeOfDayTest, TheSunFollowsTheSimulatedDateAndReturnsWhenSwitchedOff) {
  // Local noon at the origin is 20:11 UTC.
  start(R"({"Enabled": true, "StartDateTime": "2021-06-21 20:11:00", "UpdateIntervalSecs": 1})");
  engine_->Tick();
  // The text stops after the first digit of the minutes, so any time from 20:10 to 20:19 matches
  // and the running clock cannot spoil the check.
  EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr("DateTime: 2021-06-21-20-1")));
  // The number is 2021-06-21 20:11:00 UTC in Unix seconds, the same moment as StartDateTime. The
  // altitude is near 90 - 47.64 + 23.44 = 65.8 degrees, so the light's pitch is near -65.8.
  const SunPosition noon = sunPositionAt(1624306260, 47.64, -122.14);
  EXPECT_NEAR(sunRotation().Pitch, -noon.altitude, 0.5);
  // The light shines from the sun's azimuth, so it points the other way.
  EXPECT_NEAR(std::remainder(sunRotation().Yaw - (noon.azimuth + 180), 360.0), 0, 0.5);
  // The sky sphere was told: the noon sun stands high in the south.
  auto* sky = engine::Cast<engine::ASkySphere>(engine_->GetWorld()->FindActorByName("Sky"));
  // At about 65.8 degrees the upward part is sin = 0.91, and the part to the south is about -0.41
  // along X, which points north.
  EXPECT_GT(sky->GetSunDirection().Z, 0.8);
  EXPECT_LT(sky->GetSunDirection().X, -0.05);

  // No tick follows this call: the light must be back at the level's rotation as soon as it
  // returns.
  sim_mode_->getWorldSimApi()->simSetTimeOfDay(false, "", false, 1, 60, true);
  EXPECT_NEAR(sunRotation().Pitch, -30, 1e-3);
  EXPECT_NEAR(sunRotation().Yaw, 45, 1e-3);
}

TEST_F(SimModeTimeOfDayTest, WithoutMoveSunTheSunNeverTurns) {
  start(R"({"Enabled": true, "StartDateTime": "2021-06-21 20:11:00", "MoveSun": false})");
  engine_->Tick();
  EXPECT_NEAR(sunRotation().Pitch, -30, 1e-3);
  EXPECT_THAT(screenTexts(*engine_), Not(Contains(HasSubstr("DateTime: "))));
}

TEST_F(SimModeTimeOfDayTest, WithoutASkySphereEnablingSaysItIsIgnored) {
  start(R"({"Enabled": true})", "Bare");
  EXPECT_THAT(
      screenTexts(*engine_),
      Contains(HasSubstr("BP_Sky_Sphere was not found. TimeOfDay settings would be ignored.")));
  // The tick gives the date line a chance to appear, so its absence shows that the time of day
  // really stayed off.
  engine_->Tick();
  EXPECT_THAT(screenTexts(*engine_), Not(Contains(HasSubstr("DateTime: "))));
}

}  // namespace
}  // namespace qalt
