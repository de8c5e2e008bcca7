#pragma once

#include <string>
#include <vector>

#include "Source/reflected_enums.h"
#include "engine/core/vector.h"
#include "engine/framework/blueprint_function_library.h"

namespace engine {
class AActor;
class AExponentialHeightFog;
class UMaterialParameterCollectionInstance;
class UUserWidget;
class UWorld;
}  // namespace engine

namespace qalt {

// The weather: the parameters of the content's weather collection in a world, the weather
// effects actors that ride on the vehicles, and the options menu. Every function is static and
// runs on the game thread. Problems are warnings in the engine log (LogTemp), never exceptions:
// the function then gives its neutral value.
class UWeatherLib : public engine::UBlueprintFunctionLibrary {
  QALT_DECLARE_CLASS(UWeatherLib, engine::UBlueprintFunctionLibrary)

 public:
  // Spawns one weather effects actor snapped to each actor, and the menu actor at the origin.
  static void initWeather(engine::UWorld* World, std::vector<engine::AActor*> ActorsToAttachTo);
  // Stored unchanged while weather is enabled, else as 0; shows the registered fog after every
  // write that found the collection.
  static void setWeatherParamScalar(engine::UWorld* World, EWeatherParamScalar Param, float Amount);
  // 0 when the parameter cannot be read.
  static float getWeatherParamScalar(engine::UWorld* World, EWeatherParamScalar Param);
  static void setWeatherEnabled(engine::UWorld* World, bool bEnabled);
  // True exactly when "WeatherEnabled" reads 1.
  static bool getIsWeatherEnabled(engine::UWorld* World);
  static void setWeatherWindDirection(engine::UWorld* World, const engine::FVector& NewWind);
  // The zero vector when the wind cannot be read.
  static engine::FVector getWeatherWindDirection(engine::UWorld* World);
  // Held weakly: a destroyed fog counts as none. nullptr clears it.
  static void setWeatherFog(engine::AExponentialHeightFog* fog);
  static void showWeatherMenu(engine::UWorld* World);
  static void hideWeatherMenu(engine::UWorld* World);
  static void toggleWeatherMenu(engine::UWorld* World);
  static bool isMenuVisible(engine::UWorld* World);
  static engine::UWorld* actorGetWorld(engine::AActor* Actor);
  static engine::UWorld* widgetGetWorld(engine::UUserWidget* Widget);

  // The world's instance of the weather collection, or nullptr (with its warning).
  static engine::UMaterialParameterCollectionInstance* getWeatherMaterialCollection(
      engine::UWorld* World);
  // The collection's name of the parameter; empty for a value outside the enumeration.
  static std::string getWeatherParamName(EWeatherParamScalar Param);
  static std::string getWeatherMenuClassPath();
};

}  // namespace qalt
