/*
 * Checks UWeatherLib on a running engine with temporary content, and the route to it from the sim
 * mode and the world API. WeatherTest's own tests begin with start(), given assets with or without
 * the weather content; it also hooks a log sink, so tests can compare exact warnings as well as
 * stored values. takeLines() empties the buffer, so a check sees the lines logged since the
 * previous one. WeatherSimModeTest starts the engine in SetUp instead, on a level with the Vonrel
 * game mode, and makes its API calls through onWorker.
 */
#include "Source/Weather/weather_lib.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
#include "corelib/api/world_sim_interface.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/assets/asset_loader.h"
#include "engine/core/engine_log.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "engine/ui/user_widget.h"

namespace qalt {
namespace {

using engine::AActor;
using engine::FVector;
using P = EWeatherParamScalar;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fragment without outer braces, so that start() can wrap it and WeatherSimModeTest can join it
// to the vehicle assets. The scalar names are the ones getWeatherParamName returns, and
// WeatherEnabled starts at 0, so weather is off until a test turns it on.
const char* kWeatherAssets = R"(
  "/Vonrel/Weather/WeatherFX/WeatherGlobalParams": {
    "class": "MaterialParameterCollection",
    "scalars": {"Rain": 0, "RoadWetness": 0, "Snow": 0, "RoadSnow": 0, "MapleLeaf": 0,
                "RoadLeaf": 0, "Dust": 0, "Fog": 0, "WeatherEnabled": 0},
    "vectors": {"Wind": [0, 0, 0, 1]}},
  "/Vonrel/Weather/WeatherFX/WeatherActor": {"class": "Blueprint", "parent": "Actor",
    "components": [{"name": "DefaultSceneRoot", "class": "SceneComponent", "root": true}]},
  "/Vonrel/Weather/UI/MenuActor": {"class": "Blueprint", "parent": "Actor",
    "components": [{"name": "DefaultSceneRoot", "class": "SceneComponent", "root": true}]},
  "/Vonrel/HUDAssets/OptionsMenu": {"class": "WidgetBlueprint", "parent": "UserWidget"},
  "/Game/UI/OtherPanel": {"class": "WidgetBlueprint", "parent": "UserWidget"},
  "/Game/BP_Vehicle": {"class": "Blueprint", "parent": "Actor",
    "components": [{"name": "Body", "class": "SceneComponent", "root": true}]})";

// Has no collection, weather actor, menu actor or options menu, so each class or asset the library
// loads is missing. The vehicle stays, to give initWeather something to attach to.
const char* kOnlyOtherAssets = R"(
  "/Game/UI/OtherPanel": {"class": "WidgetBlueprint", "parent": "UserWidget"},
  "/Game/BP_Vehicle": {"class": "Blueprint", "parent": "Actor",
    "components": [{"name": "Body", "class": "SceneComponent", "root": true}]})";

// The library keeps its texts to itself in an unnamed namespace, so these are copies: a change of
// wording there must be repeated here.
const char kNoInstance[] = "Warning, WeatherAPI could NOT get MaterialCollectionInstance!";
const char kNoCollection[] = "Warning, WeatherAPI could NOT get WeatherParameterCollection1!";
const char kInvalidName[] = "Warning, WeatherAPI got invalid paramname!";
// Logged by hiding the menu and by asking whether it is visible, once the menu class has loaded
// and there is a world. The first word is the engine type of the menu's class.
const char kMenuLine[] = "WidgetBlueprintGeneratedClass Warning, WeatherAPI";

// An engine on a small level with (or without) the weather content, and the LogTemp lines.
class WeatherTest : public ::testing::Test {
 protected:
  void start(const char* assets) {
    content_.Write("assets.json", std::string("{") + assets + "}");
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "Empty"));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    // The fog pointer belongs to the process rather than the world, so it is cleared before and
    // after a test to keep one test's fog out of the next.
    UWeatherLib::setWeatherFog(nullptr);
    // Hooked up after the start, so warnings from engine start-up are not collected.
    keepLogTempLines(true);
  }
  // From now on keeps the LogTemp lines: only its warnings, or every one.
  void keepLogTempLines(bool warnings_only) {
    // Call this once per test: sink_ holds a single id, and TearDown removes only that sink.
    sink_ = engine::AddLogSink([this, warnings_only](const engine::FLogLine& line) {
      if (line.category == "LogTemp" &&
          (!warnings_only || line.verbosity == engine::ELogVerbosity::Warning)) {
        // The lock lets a line be logged on another thread while the test takes the buffer.
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line.text);
      }
    });
  }
  void TearDown() override {
    // The sink captures `this`, so it has to go before the fixture is destroyed, and before
    // Shutdown() can log into it.
    engine::RemoveLogSink(sink_);
    UWeatherLib::setWeatherFog(nullptr);
    if (engine_)
      engine_->Shutdown();
  }
  std::vector<std::string> takeLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Swapping hands over the lines and leaves the buffer empty in one step under the lock.
    out.swap(lines_);
    return out;
  }
  std::vector<float> allScalars() {
    std::vector<float> out;
    // Values 0 to 8 are the nine parameters, the enabled switch included; 9 is the first that
    // names none.
    for (int p = 0; p <= 8; ++p)
      out.push_back(UWeatherLib::getWeatherParamScalar(world_, static_cast<P>(p)));
    return out;
  }
  AActor* spawn(const char* path, const FVector& at = FVector()) {
    return world_->SpawnActor(engine::LoadClass(path), engine::FTransform(engine::FRotator(), at));
  }
  std::vector<AActor*> actorsOf(const char* path) {
    return world_->GetActorsOfClass(engine::LoadClass(path));
  }
  std::vector<engine::UUserWidget*> screenWidgets() {
    std::vector<engine::UUserWidget*> found;
    // The final `true` limits the search to top-level widgets, so a widget that was created but
    // never placed is not counted.
    engine::GetAllWidgetsOfClass(world_, found, engine::UUserWidget::StaticClass(), true);
    return found;
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  int sink_ = -1;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(WeatherTest, ScalarWritesFollowTheEnabledSwitch) {
  start(kWeatherAssets);
  struct Case {
    bool enabled;
    P param;
    float amount;
    float stored;
  };
  // A write is stored first and then replaced by 0 if weather is off afterwards. Writing 1 to the
  // switch itself while off therefore holds, since the check already reads the new 1, while 0.5 is
  // not equal to 1 and falls back to 0.
  const Case cases[] = {
      {false, P::WEATHER_PARAM_SCALAR_RAIN, 0.8f, 0.0f},
      {true, P::WEATHER_PARAM_SCALAR_RAIN, 0.8f, 0.8f},
      {true, P::WEATHER_PARAM_SCALAR_SNOW, -0.5f, -0.5f},  // stored unchanged, no range check
      {true, P::WEATHER_PARAM_SCALAR_DUST, 3.0f, 3.0f},
      {true, P::WEATHER_PARAM_SCALAR_FOG, 0.25f, 0.25f},
      {false, P::WEATHER_PARAM_SCALAR_ROADLEAF, 1.0f, 0.0f},
      {true, P::WEATHER_PARAM_SCALAR_WEATHERENABLED, 0.5f, 0.0f},  // 0.5 counts as off
      {false, P::WEATHER_PARAM_SCALAR_WEATHERENABLED, 0.5f, 0.0f},
      {false, P::WEATHER_PARAM_SCALAR_WEATHERENABLED, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(UWeatherLib::getWeatherParamName(c.param) + " " + std::to_string(c.amount) +
                 (c.enabled ? " enabled" : " disabled"));
    // Set anew for each case, because the rows that write the switch itself change it for whatever
    // follows.
    UWeatherLib::setWeatherEnabled(world_, c.enabled);
    EXPECT_EQ(UWeatherLib::getIsWeatherEnabled(world_), c.enabled);
    UWeatherLib::setWeatherParamScalar(world_, c.param, c.amount);
    EXPECT_EQ(UWeatherLib::getWeatherParamScalar(world_, c.param), c.stored);
  }
  EXPECT_THAT(takeLines(), IsEmpty());

  // Disabling keeps what was written; only later writes are forced to 0.
  UWeatherLib::setWeatherEnabled(world_, true);
  UWeatherLib::setWeatherParamScalar(world_, P::WEATHER_PARAM_SCALAR_RAIN, 0.8f);
  UWeatherLib::setWeatherEnabled(world_, false);
  // Turning weather off writes only the switch, so the rain amount from before is still there.
  EXPECT_FLOAT_EQ(UWeatherLib::getWeatherParamScalar(world_, P::WEATHER_PARAM_SCALAR_RAIN), 0.8f);
}

TEST_F(WeatherTest, AnInvalidParameterWritesNothingButStillShowsTheFog) {
  start(kWeatherAssets);
  auto* fog = world_->SpawnActor<engine::AExponentialHeightFog>();
  ASSERT_NE(fog, nullptr);
  fog->GetRootComponent()->SetVisibility(false);
  UWeatherLib::setWeatherFog(fog);
  UWeatherLib::setWeatherEnabled(world_, true);
  // The enable call has just shown the fog. Without hiding it again, the first check in the loop
  // could pass whatever the invalid write did.
  fog->GetRootComponent()->SetVisibility(false);
  const std::vector<float> before = allScalars();
  takeLines();
  for (int value : {9, 255}) {
    UWeatherLib::setWeatherParamScalar(world_, static_cast<P>(value), 0.7f);
    // One warning and no more: with no name to write to, the setter skips both the write and the
    // check of the switch.
    EXPECT_THAT(takeLines(), ElementsAre(kInvalidName)) << value;
    EXPECT_TRUE(fog->GetRootComponent()->IsVisible());
    fog->GetRootComponent()->SetVisibility(false);
  }
  // The comparison covers the switch too, so weather is still on after the invalid writes.
  EXPECT_EQ(allScalars(), before);
  EXPECT_EQ(UWeatherLib::getWeatherParamScalar(world_, static_cast<P>(9)), 0.0f);
  EXPECT_THAT(takeLines(), ElementsAre(kInvalidName));

  // Shown by any write that finds the collection, enabled or not, not by the wind.
  UWeatherLib::setWeatherEnabled(world_, false);
  EXPECT_TRUE(fog->GetRootComponent()->IsVisible());
  fog->GetRootComponent()->SetVisibility(false);
  // The wind has its own setter, which does not touch the fog.
  UWeatherLib::setWeatherWindDirection(world_, FVector(1, 0, 0));
  EXPECT_FALSE(fog->GetRootComponent()->IsVisible());
}

TEST_F(WeatherTest, ADestroyedFogIsLeftAlone) {
  start(kWeatherAssets);
  auto* fog = world_->SpawnActor<engine::AExponentialHeightFog>();
  UWeatherLib::setWeatherFog(fog);
  fog->Destroy();
  fog->GetRootComponent()->SetVisibility(false);  // pending kill, not yet freed
  UWeatherLib::setWeatherParamScalar(world_, P::WEATHER_PARAM_SCALAR_FOG, 0.5f);
  // The weak pointer no longer yields an actor marked for destruction, so the write leaves its
  // component hidden although the memory is still there.
  EXPECT_FALSE(fog->GetRootComponent()->IsVisible());
  engine_->Tick();  // freed; a newcomer may take its place
  auto* other = world_->SpawnActor<engine::AExponentialHeightFog>();
  other->GetRootComponent()->SetVisibility(false);
  UWeatherLib::setWeatherParamScalar(world_, P::WEATHER_PARAM_SCALAR_FOG, 0.5f);
  // The stale pointer must not resolve to the new fog, even if that one reuses the old one's
  // place.
  EXPECT_FALSE(other->GetRootComponent()->IsVisible());
}

TEST_F(WeatherTest, WindRoundTripsWhateverTheSwitch) {
  start(kWeatherAssets);
  for (bool enabled : {false, true}) {
    UWeatherLib::setWeatherEnabled(world_, enabled);
    UWeatherLib::setWeatherWindDirection(world_, FVector(1, 2, 3));
    EXPECT_EQ(UWeatherLib::getWeatherWindDirection(world_), FVector(1, 2, 3)) << enabled;
    // Zeroed so that the second pass cannot succeed on the value left by the first.
    UWeatherLib::setWeatherWindDirection(world_, FVector());
  }
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(WeatherTest, WithoutTheCollectionEveryCallWarnsAndGivesItsNeutralValue) {
  start(kOnlyOtherAssets);
  auto* fog = world_->SpawnActor<engine::AExponentialHeightFog>();
  fog->GetRootComponent()->SetVisibility(false);
  UWeatherLib::setWeatherFog(fog);

  UWeatherLib::setWeatherEnabled(world_, true);
  // A failed call logs two lines: the lookup names the cause and then the caller adds its own. The
  // setter returns there, so the nested check of the switch does not add another pair.
  EXPECT_THAT(takeLines(), ElementsAre(kNoCollection, kNoInstance));
  EXPECT_FALSE(UWeatherLib::getIsWeatherEnabled(world_));
  EXPECT_THAT(takeLines(), ElementsAre(kNoCollection, kNoInstance));
  UWeatherLib::setWeatherWindDirection(world_, FVector(1, 2, 3));
  EXPECT_EQ(UWeatherLib::getWeatherWindDirection(world_), FVector());
  // Two pairs, one from the setter and one from the getter.
  EXPECT_THAT(takeLines(), ElementsAre(kNoCollection, kNoInstance, kNoCollection, kNoInstance));
  // The setter gives up before it reaches the fog when the collection is missing.
  EXPECT_FALSE(fog->GetRootComponent()->IsVisible());

  // A null world says so.
  EXPECT_EQ(UWeatherLib::getWeatherParamScalar(nullptr, P::WEATHER_PARAM_SCALAR_RAIN), 0.0f);
  EXPECT_THAT(takeLines(), ElementsAre("Warning, WeatherAPI could NOT get World!", kNoInstance));

  // Start-up without the actor classes spawns nothing.
  const size_t actors = world_->GetActors().size();
  UWeatherLib::initWeather(world_, {spawn("/Game/BP_Vehicle")});
  EXPECT_EQ(world_->GetActors().size(), actors + 1);
  EXPECT_THAT(takeLines(), ElementsAre("Warning, WeatherAPI got invalid weather actor class!",
                                       "Warning, WeatherAPI got invalid menu actor class!"));
  UWeatherLib::showWeatherMenu(world_);
  EXPECT_THAT(takeLines(), ElementsAre("Warning, WeatherAPI could not load weather widget!"));
  EXPECT_FALSE(UWeatherLib::isMenuVisible(world_));
  UWeatherLib::hideWeatherMenu(world_);
  // Without a menu class both the visibility test and the hide stop before their log line, so
  // neither leaves anything here.
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(WeatherTest, StartUpRidesAWeatherActorOnEachVehicle) {
  start(kWeatherAssets);
  const char* kWeather = "/Vonrel/Weather/WeatherFX/WeatherActor";
  const char* kMenu = "/Vonrel/Weather/UI/MenuActor";
  UWeatherLib::initWeather(nullptr, {});
  // A null world ends initWeather at once, so not even the menu actor appears.
  EXPECT_THAT(actorsOf(kMenu), IsEmpty());

  UWeatherLib::initWeather(world_, {});
  EXPECT_THAT(actorsOf(kWeather), IsEmpty());
  // The menu actor does not depend on the vehicles: an empty list still gives one, at the origin
  // and attached to nothing.
  ASSERT_EQ(actorsOf(kMenu).size(), 1u);
  EXPECT_EQ(actorsOf(kMenu)[0]->GetActorLocation(), FVector());
  EXPECT_EQ(actorsOf(kMenu)[0]->GetAttachParentActor(), nullptr);

  // The null entry is skipped, so four entries give three weather actors.
  std::vector<AActor*> vehicles = {spawn("/Game/BP_Vehicle", FVector(100, 0, 0)), nullptr,
                                   spawn("/Game/BP_Vehicle", FVector(0, 200, 0)),
                                   spawn("/Game/BP_Vehicle", FVector(0, 0, 300))};
  UWeatherLib::initWeather(world_, vehicles);
  const std::vector<AActor*> weather = actorsOf(kWeather);
  ASSERT_EQ(weather.size(), 3u);
  // Matching by index relies on the actors being listed in the order they were spawned.
  const AActor* riders[] = {vehicles[0], vehicles[2], vehicles[3]};
  for (size_t i = 0; i < weather.size(); ++i) {
    EXPECT_EQ(weather[i]->GetAttachParentActor(), riders[i]);
    EXPECT_EQ(weather[i]->GetActorLocation(), riders[i]->GetActorLocation());
  }
  vehicles[2]->SetActorLocation(FVector(5, 6, 7));
  // Only the vehicle was moved; the weather actor follows because it is attached.
  EXPECT_EQ(weather[1]->GetActorLocation(), FVector(5, 6, 7));
  // One from the call with the empty list and one from this call, as initWeather does not look for
  // an existing menu actor.
  EXPECT_EQ(actorsOf(kMenu).size(), 2u);
  EXPECT_THAT(takeLines(), IsEmpty());
}

TEST_F(WeatherTest, TheMenuIsEveryTopLevelOptionsMenu) {
  start(kWeatherAssets);
  engine::APlayerController* controller = world_->GetFirstPlayerController();
  ASSERT_NE(controller, nullptr);
  EXPECT_FALSE(UWeatherLib::isMenuVisible(world_));
  // The line is logged even though no widget is on screen.
  EXPECT_THAT(takeLines(), ElementsAre(kMenuLine));

  UWeatherLib::showWeatherMenu(world_);
  UWeatherLib::showWeatherMenu(world_);
  // Showing twice stacks two menus, as there is no check for one already there.
  EXPECT_EQ(screenWidgets().size(), 2u);
  EXPECT_TRUE(controller->bShowMouseCursor);
  EXPECT_FALSE(controller->IsInputEnabled());
  EXPECT_TRUE(UWeatherLib::isMenuVisible(world_));

  UWeatherLib::hideWeatherMenu(world_);  // one hide takes both
  EXPECT_THAT(screenWidgets(), IsEmpty());
  EXPECT_FALSE(controller->bShowMouseCursor);
  EXPECT_TRUE(controller->IsInputEnabled());
  // One line from isMenuVisible and one from hideWeatherMenu; showing the menu logs nothing when
  // it succeeds.
  EXPECT_THAT(takeLines(), ElementsAre(kMenuLine, kMenuLine));

  // With no menu on screen the first toggle shows one, and the second finds it and hides it.
  UWeatherLib::toggleWeatherMenu(world_);
  EXPECT_EQ(screenWidgets().size(), 1u);
  UWeatherLib::toggleWeatherMenu(world_);
  EXPECT_THAT(screenWidgets(), IsEmpty());

  // Only a top-level widget counts, its class name in any case; one held inside another
  // widget is not on screen.
  engine::UClass* options = engine::LoadClass("/Vonrel/HUDAssets/OptionsMenu");
  engine::CreateWidget(world_, options);  // never placed on the viewport
  engine::CreateWidget(world_, engine::LoadClass("/Game/UI/OtherPanel"))->AddToViewport();
  EXPECT_FALSE(UWeatherLib::isMenuVisible(world_));
  UWeatherLib::hideWeatherMenu(world_);
  // The other panel is still there: hiding removes widgets by class name, not every top-level
  // widget.
  EXPECT_EQ(screenWidgets().size(), 1u);
}

TEST_F(WeatherTest, NullActorsAndWidgetsHaveNoWorld) {
  start(kWeatherAssets);
  EXPECT_EQ(UWeatherLib::actorGetWorld(nullptr), nullptr);
  EXPECT_EQ(UWeatherLib::widgetGetWorld(nullptr), nullptr);
  EXPECT_EQ(UWeatherLib::actorGetWorld(spawn("/Game/BP_Vehicle")), world_);
  auto* widget = engine::CreateWidget(world_, engine::LoadClass("/Game/UI/OtherPanel"));
  EXPECT_EQ(UWeatherLib::widgetGetWorld(widget), world_);
  EXPECT_THAT(takeLines(), IsEmpty());
}

// The sim mode's start and the world API's two weather rows.
class WeatherSimModeTest : public WeatherTest {
 protected:
  void SetUp() override {
    // The level below names a game mode from the Vonrel module, so its types are registered before
    // the engine starts.
    registerVonrelTypes();
    // The settings travel on the process command line, which is shared by the whole test program;
    // TearDown empties it again.
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})"});
    content_.Write("Maps/First.json", R"({
      "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
      "actors": [{"class": "PlayerStart", "name": "PlayerStart"}]})");
    content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + "," +
                                      kWeatherAssets + "}");
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
    // No sink is added here, so no log lines are kept until the test calls keepLogTempLines.
    world_ = engine_->GetWorld();
  }
  void TearDown() override {
    // The engine shuts down here first, while the settings it was started with are still in place.
    WeatherTest::TearDown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }
  template <class Call>
  auto onWorker(Call call) {
    return testing::onWorker(*engine_, std::move(call));
  }
};

TEST_F(WeatherSimModeTest, TheStartAndTheWorldApiReachTheWeather) {
  ASimModeBase* sim_mode = ASimModeBase::getSimMode();
  ASSERT_NE(sim_mode, nullptr);
  const std::vector<AActor*> weather = actorsOf("/Vonrel/Weather/WeatherFX/WeatherActor");
  ASSERT_EQ(weather.size(), 1u);
  // Starting the sim mode is enough to run initWeather with the vehicle's pawn; the test never
  // calls it.
  EXPECT_EQ(weather[0]->GetAttachParentActor(), sim_mode->getVehicleAdapters()[0]->getPawn());
  EXPECT_EQ(actorsOf("/Vonrel/Weather/UI/MenuActor").size(), 1u);

  WorldSimInterface* api = sim_mode->getApiProvider()->getWorldSimApi();
  onWorker([&] {
    api->simEnableWeather(true);
  });
  EXPECT_TRUE(UWeatherLib::getIsWeatherEnabled(world_));
  struct Case {
    int param;
    float amount;
    P written;  // the parameter that holds the amount afterwards
  };
  // The API takes a plain integer, and these two check that it selects the parameter by its enum
  // value: 0 is Rain and 7 is Fog.
  for (const Case& c :
       {Case{0, 0.3f, P::WEATHER_PARAM_SCALAR_RAIN}, Case{7, 0.6f, P::WEATHER_PARAM_SCALAR_FOG}}) {
    onWorker([&] {
      api->simSetWeatherParameter(c.param, c.amount);
    });
    EXPECT_FLOAT_EQ(UWeatherLib::getWeatherParamScalar(world_, c.written), c.amount);
  }
  // The whole 32-bit value counts: 256 and -1 name no parameter.
  const std::vector<float> before = allScalars();
  // Keeps LogTemp lines of every verbosity, so the exact match below also rules out lines that are
  // not warnings.
  keepLogTempLines(false);
  // Cut to eight bits, 256 would become 0 and hit Rain, 264 would become 8 and hit the enabled
  // switch, and -1 would become 255.
  for (int param : {256, 264, -1}) {
    onWorker([&] {
      api->simSetWeatherParameter(param, 0.9f);
    });
    EXPECT_THAT(takeLines(), ElementsAre(kInvalidName)) << param;
  }
  EXPECT_EQ(allScalars(), before);
  onWorker([&] {
    api->simEnableWeather(false);
  });
  EXPECT_FALSE(UWeatherLib::getIsWeatherEnabled(world_));
}

}  // namespace
}  // namespace qalt
