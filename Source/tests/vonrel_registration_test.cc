/*
 * Checks that the simulator's types can be found by name in the engine's registries, that its
 * module starts with the engine, and that a level naming the game mode gets it along with the
 * effects of its construction. Each test calls registerVonrelTypes() first, so it doesn't depend
 * on another test having run; repeated calls add nothing. Registrations last for the whole
 * process, while each engine and its temporary content belong to one test.
 */
#include "Source/vonrel_registration.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/World/vonr_blueprint_lib.h"
#include "Source/engine_log_bridge.h"
#include "Source/vonrel_game_mode.h"
#include "corelib/foundation/logger.h"
#include "engine/core/engine_log.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"
#include "engine/object/enum_registry.h"
#include "engine/object/struct_registry.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/module_manager.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;

// Kept first: the module starts with the first engine of the process.
TEST(VonrelModule, StartsWithTheEngineAndSaysSo) {
  registerVonrelTypes();
  std::vector<std::string> logged;
  // The sink captures logged by reference, so it has to be removed before that vector goes out of
  // scope. It is added ahead of the engine because the module writes its line while the engine is
  // being constructed.
  const int sink = engine::AddLogSink([&](const engine::FLogLine& line) {
    logged.push_back(line.category + " " + line.text);
  });
  engine::testing::TempContent content;
  content.Write("assets.json", "{}");
  content.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
  {
    // The inner block destroys the engine while the sink is still installed and logged is still
    // alive.
    engine::UEngine engine(engine::testing::TestEngineConfig(content.Root()));
    EXPECT_TRUE(engine::FModuleManager::Get().IsModuleLoaded("Vonrel"));
  }
  engine::RemoveLogSink(sink);
  EXPECT_THAT(logged, Contains("LogTemp StartupModule: Vonrel plugin"));
}

TEST(VonrelRegistration, ClassesAreKnownByNameAndPath) {
  registerVonrelTypes();
  struct Case {
    const char* name;
    const engine::UClass* cls;
  };
  const Case cases[] = {
      {"VonrelGameMode", AVonrelGameMode::StaticClass()},
      {"/Script/Vonrel.VonrelGameMode", AVonrelGameMode::StaticClass()},
      {"/Script/Vonrel.VonrBlueprintLib", UVonrBlueprintLib::StaticClass()},
  };
  for (const Case& c : cases) {
    // Compares pointers: a bare name and a full path must both lead to the very object
    // StaticClass() returns.
    EXPECT_EQ(engine::FindClass(c.name), c.cls) << c.name;
  }
  EXPECT_TRUE(AVonrelGameMode::StaticClass()->IsChildOf(engine::AGameModeBase::StaticClass()));
  EXPECT_TRUE(UVonrBlueprintLib::StaticClass()->IsChildOf(
      engine::UBlueprintFunctionLibrary::StaticClass()));
}

TEST(VonrelRegistration, EnumerationsAndStructures) {
  registerVonrelTypes();
  struct Case {
    const char* name;
    size_t count;
    const char* first;
    const char* last;
  };
  // ESimulatorMode has one entry, so its first and last names are the same.
  // WEATHER_PARAM_VECTOR_MAX is registered like any other entry, which makes that count 2.
  const Case enums[] = {
      {"ECameraDirectorMode", 8, "CAMERA_DIRECTOR_MODE_FPV", "CAMERA_DIRECTOR_MODE_FRONT"},
      {"ESimulatorMode", 1, "SIM_MODE_HIL", "SIM_MODE_HIL"},
      {"EWeatherParamScalar", 9, "WEATHER_PARAM_SCALAR_RAIN",
       "WEATHER_PARAM_SCALAR_WEATHERENABLED"},
      {"EWeatherParamVector", 2, "WEATHER_PARAM_VECTOR_WIND", "WEATHER_PARAM_VECTOR_MAX"},
      {"LogDebugLevel", 4, "Informational", "Unimportant"},
  };
  for (const Case& c : enums) {
    const engine::UEnum* e = engine::FindEnum(c.name);
    // The pointer is dereferenced below, so a missing enumeration ends the test here instead of
    // crashing it.
    ASSERT_NE(e, nullptr) << c.name;
    ASSERT_EQ(e->NumEnums(), c.count) << c.name;
    // Values run from 0 in declaration order.
    EXPECT_EQ(e->GetNameStringByValue(0), c.first);
    // For the 8 camera modes this looks up value 7, CAMERA_DIRECTOR_MODE_FRONT.
    EXPECT_EQ(e->GetNameStringByValue(static_cast<int64_t>(c.count) - 1), c.last);
  }
  // An inner entry, looked up from name to value, which the first-and-last checks above don't
  // cover.
  EXPECT_EQ(
      engine::FindEnum("EWeatherParamScalar")->GetValueByNameString("WEATHER_PARAM_SCALAR_FOG"), 7);

  const engine::UScriptStruct* detection = engine::FindStruct("DetectionInfo");
  ASSERT_NE(detection, nullptr);
  // ElementsAre checks the number and order of the fields as well as their names, so adding or
  // moving a field fails here.
  EXPECT_THAT(detection->GetFieldNames(),
              ElementsAre("Actor", "Box2D", "Box3D", "RelativeTransform"));
  const engine::UScriptStruct* filter = engine::FindStruct("ObjectFilter");
  ASSERT_NE(filter, nullptr);
  EXPECT_THAT(filter->GetFieldNames(),
              ElementsAre("static_mesh_", "skeletal_mesh_", "wildcard_mesh_names_", "actor_class_",
                          "component_class_", "actor_tag_", "component_tag_", "actor_instance_"));
}

// A level naming the game mode by path gets it, and its construction installs the bridge.
TEST(VonrelGameMode, LevelsStartWithItAndItInstallsTheLogBridge) {
  registerVonrelTypes();
  engine::testing::TempContent content;
  content.Write("assets.json", "{}");
  content.Write("Maps/Empty.json", R"({
    "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"}, "actors": []})");
  engine::UEngine engine(engine::testing::TestEngineConfig(content.Root()));
  ASSERT_TRUE(engine.Start());
  auto* game_mode = engine::Cast<AVonrelGameMode>(engine.GetWorld()->GetAuthGameMode());
  ASSERT_NE(game_mode, nullptr);
  EXPECT_EQ(game_mode->DefaultPawnClass, nullptr);
  // Without an argument the call reads the current logger, which the game mode's constructor
  // replaced while the level started.
  EXPECT_EQ(common_utils::Utils::getSetLogger(), EngineLogBridge::instance());
  EXPECT_TRUE(engine::FModuleManager::Get().IsModuleLoaded("ImageWrapper"));
}

}  // namespace
}  // namespace qalt
