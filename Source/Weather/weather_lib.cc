/*
 * Stores weather amounts and wind in a material parameter collection, and spawns the weather
 * actors and the options menu. Scalar and wind calls look up the world's collection instance
 * afresh through getWeatherMaterialCollection; when that fails it logs the cause, the caller logs
 * a second line, and the call gives zero or does nothing. The enabled switch is itself a scalar in
 * the collection, so the scalar setter reads it back through getIsWeatherEnabled after writing.
 * The fog pointer is the only state kept here. Menus are found by class name among the top-level
 * widgets instead of being remembered.
 */
#include "Source/Weather/weather_lib.h"

#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/core/engine_log.h"
#include "engine/core/strings.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/material_parameter_collection_instance.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/ui/user_widget.h"

namespace qalt {
namespace {

const char kCollectionPath[] = "/Vonrel/Weather/WeatherFX/WeatherGlobalParams";
// The _C ending names the class generated from a blueprint, not the blueprint asset itself.
const char kWeatherActorPath[] = "AActor'/Vonrel/Weather/WeatherFX/WeatherActor.WeatherActor_C'";
const char kMenuActorPath[] = "AActor'/Vonrel/Weather/UI/MenuActor.MenuActor_C'";
const char kMenuWidgetPath[] = "UUserWidget'/Vonrel/HUDAssets/OptionsMenu.OptionsMenu_C'";
// Compared with a widget's class name, so it has to stay in step with the class in
// kMenuWidgetPath.
const char kMenuWidgetClassName[] = "OptionsMenu_C";
const char kWindName[] = "Wind";
const char kNoInstance[] = "Warning, WeatherAPI could NOT get MaterialCollectionInstance!";

// One pointer for the whole process, not one per world. It is weak: it does not keep the fog
// alive, and Get() gives null once the actor is destroyed.
engine::TWeakObjectPtr<engine::AExponentialHeightFog> weather_fog;

void warn(const std::string& text) {
  engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Warning, text);
}

// The class at the soft class path when it is the base or derives from it.
const engine::UClass* loadClassOf(const char* path, const engine::UClass* base) {
  const engine::UClass* cls = engine::LoadClass(path);
  return cls != nullptr && cls->IsChildOf(base) ? cls : nullptr;
}

// The engine's type name of a class object: blueprints generate classes of their own kind.
std::string classTypeName(const engine::UClass* cls) {
  const std::string& path = cls->GetPathName();
  // Judged by the path's ending: one in "_C" is a generated class, and the base class then tells
  // widget blueprints from the others. A path too short to hold the ending counts as a plain
  // class.
  if (path.size() < 2 || path.compare(path.size() - 2, 2, "_C") != 0)
    return "Class";
  return cls->IsChildOf(engine::UUserWidget::StaticClass()) ? "WidgetBlueprintGeneratedClass"
                                                            : "BlueprintGeneratedClass";
}

// Steps shared by hide and the visibility test: the menu class and the world's top-level
// widgets, with the warning every call past the first step gives.
bool collectTopLevelWidgets(engine::UWorld* world, std::vector<engine::UUserWidget*>& widgets) {
  const engine::UClass* menu_class =
      loadClassOf(kMenuWidgetPath, engine::UUserWidget::StaticClass());
  // Returns without a log line. A true result therefore also tells the caller that `world` is not
  // null.
  if (menu_class == nullptr || world == nullptr)
    return false;
  // Gathers top-level widgets of every kind; the callers pick out the menus with isMenuWidget.
  engine::GetAllWidgetsOfClass(world, widgets, engine::UUserWidget::StaticClass(), true);
  warn(classTypeName(menu_class) + " Warning, WeatherAPI");
  return true;
}

bool isMenuWidget(const engine::UUserWidget* widget) {
  return widget != nullptr &&
         engine::EqualsIgnoreCase(widget->GetClass()->GetName(), kMenuWidgetClassName);
}

}  // namespace

// Registers the functions by name, with their parameter names in declaration order. A changed
// signature must be changed here as well. The three helpers getWeatherMaterialCollection,
// getWeatherParamName and getWeatherMenuClassPath are not registered.
QALT_IMPLEMENT_CLASS(UWeatherLib, "WeatherLib", "Vonrel", [](engine::UClass& c) {
  using engine::MakeStaticFunction;
  using W = UWeatherLib;
  c.AddFunction(MakeStaticFunction("actorGetWorld", &W::actorGetWorld, {"Actor"}));
  c.AddFunction(MakeStaticFunction("getIsWeatherEnabled", &W::getIsWeatherEnabled, {"World"}));
  c.AddFunction(
      MakeStaticFunction("getWeatherParamScalar", &W::getWeatherParamScalar, {"World", "Param"}));
  c.AddFunction(
      MakeStaticFunction("getWeatherWindDirection", &W::getWeatherWindDirection, {"World"}));
  c.AddFunction(MakeStaticFunction("hideWeatherMenu", &W::hideWeatherMenu, {"World"}));
  c.AddFunction(MakeStaticFunction("initWeather", &W::initWeather, {"World", "ActorsToAttachTo"}));
  c.AddFunction(MakeStaticFunction("isMenuVisible", &W::isMenuVisible, {"World"}));
  c.AddFunction(
      MakeStaticFunction("setWeatherEnabled", &W::setWeatherEnabled, {"World", "bEnabled"}));
  c.AddFunction(MakeStaticFunction("setWeatherFog", &W::setWeatherFog, {"fog"}));
  c.AddFunction(MakeStaticFunction("setWeatherParamScalar", &W::setWeatherParamScalar,
                                   {"World", "Param", "Amount"}));
  c.AddFunction(MakeStaticFunction("setWeatherWindDirection", &W::setWeatherWindDirection,
                                   {"World", "NewWind"}));
  c.AddFunction(MakeStaticFunction("showWeatherMenu", &W::showWeatherMenu, {"World"}));
  c.AddFunction(MakeStaticFunction("toggleWeatherMenu", &W::toggleWeatherMenu, {"World"}));
  c.AddFunction(MakeStaticFunction("widgetGetWorld", &W::widgetGetWorld, {"Widget"}));
})

engine::UMaterialParameterCollectionInstance* UWeatherLib::getWeatherMaterialCollection(
    engine::UWorld* World) {
  if (World == nullptr) {
    warn("Warning, WeatherAPI could NOT get World!");
    return nullptr;
  }
  auto* collection = engine::LoadObject<engine::UMaterialParameterCollection>(kCollectionPath);
  if (collection == nullptr) {
    warn("Warning, WeatherAPI could NOT get WeatherParameterCollection1!");
    return nullptr;
  }
  // The instance belongs to the world, so amounts written in one world do not show up in another.
  engine::UMaterialParameterCollectionInstance* instance =
      World->GetParameterCollectionInstance(collection);
  if (instance == nullptr)
    warn("Warning, WeatherAPI could NOT get WeatherParameterCollectionInstance1!");
  return instance;
}

// The returned names are the keys used in the collection, so they must match its scalar names.
std::string UWeatherLib::getWeatherParamName(EWeatherParamScalar Param) {
  switch (Param) {
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_RAIN:
      return "Rain";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_ROADWETNESS:
      return "RoadWetness";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_SNOW:
      return "Snow";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_ROADSNOW:
      return "RoadSnow";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_MAPLELEAF:
      return "MapleLeaf";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_ROADLEAF:
      return "RoadLeaf";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_DUST:
      return "Dust";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_FOG:
      return "Fog";
    case EWeatherParamScalar::WEATHER_PARAM_SCALAR_WEATHERENABLED:
      return "WeatherEnabled";
  }
  // Reached when an integer outside the enumerators was cast to the enum. Callers test for the
  // empty name to detect this.
  return "";
}

std::string UWeatherLib::getWeatherMenuClassPath() {
  return kMenuWidgetPath;
}

// Writes first and checks the switch afterwards. With weather off, Rain 0.8 is stored, the check
// reads 0 and Rain goes back to 0; a 1 written to the switch is read back as 1 and stays. Checking
// before the write would make it impossible to turn weather on through this function.
void UWeatherLib::setWeatherParamScalar(engine::UWorld* World, EWeatherParamScalar Param,
                                        float Amount) {
  engine::UMaterialParameterCollectionInstance* instance = getWeatherMaterialCollection(World);
  if (instance == nullptr) {
    warn(kNoInstance);
    return;
  }
  const std::string name = getWeatherParamName(Param);
  if (name.empty()) {
    // The write goes on and finds no such parameter.
    warn("Warning, WeatherAPI got invalid paramname!");
  } else {
    instance->SetScalarParameterValue(name, Amount);
    // While weather is off every write is turned into 0, save the one that turns it on.
    if (!getIsWeatherEnabled(World))
      instance->SetScalarParameterValue(name, 0.0f);
  }
  // Runs for an invalid parameter and with weather off too, but not when the collection instance
  // was missing.
  if (engine::AExponentialHeightFog* fog = weather_fog.Get()) {
    if (engine::USceneComponent* root = fog->GetRootComponent())
      root->SetVisibility(true, false);
  }
}

// Gives 0 for a missing world, a missing collection or an unknown parameter, so a caller cannot
// tell these from a stored 0 except by the log.
float UWeatherLib::getWeatherParamScalar(engine::UWorld* World, EWeatherParamScalar Param) {
  engine::UMaterialParameterCollectionInstance* instance = getWeatherMaterialCollection(World);
  if (instance == nullptr) {
    warn(kNoInstance);
    return 0.0f;
  }
  const std::string name = getWeatherParamName(Param);
  if (name.empty())
    warn("Warning, WeatherAPI got invalid paramname!");
  // The lookup's result is not checked; a parameter that is not found leaves the answer at 0.
  float value = 0.0f;
  instance->GetScalarParameterValue(name, value);
  return value;
}

// Passes through the scalar setter, so either value also shows the fog.
void UWeatherLib::setWeatherEnabled(engine::UWorld* World, bool bEnabled) {
  setWeatherParamScalar(World, EWeatherParamScalar::WEATHER_PARAM_SCALAR_WEATHERENABLED,
                        bEnabled ? 1.0f : 0.0f);
}

bool UWeatherLib::getIsWeatherEnabled(engine::UWorld* World) {
  // An exact comparison: setWeatherEnabled writes exactly 1, and anything else, such as 0.5,
  // counts as off.
  return getWeatherParamScalar(World, EWeatherParamScalar::WEATHER_PARAM_SCALAR_WEATHERENABLED) ==
         1.0f;
}

void UWeatherLib::setWeatherWindDirection(engine::UWorld* World, const engine::FVector& NewWind) {
  engine::UMaterialParameterCollectionInstance* instance = getWeatherMaterialCollection(World);
  if (instance == nullptr) {
    warn(kNoInstance);
    return;
  }
  // The vector is stored as a colour, X, Y and Z in R, G and B. The enabled switch is not
  // consulted, so wind can be set while weather is off.
  instance->SetVectorParameterValue(
      kWindName, engine::FLinearColor(static_cast<float>(NewWind.X), static_cast<float>(NewWind.Y),
                                      static_cast<float>(NewWind.Z), 1.0f));
}

engine::FVector UWeatherLib::getWeatherWindDirection(engine::UWorld* World) {
  engine::UMaterialParameterCollectionInstance* instance = getWeatherMaterialCollection(World);
  if (instance == nullptr) {
    warn(kNoInstance);
    return engine::FVector();
  }
  engine::FLinearColor wind(0, 0, 0, 0);
  // A collection without a wind entry gives the zero vector, with no warning.
  if (!instance->GetVectorParameterValue(kWindName, wind))
    return engine::FVector();
  return engine::FVector(wind.R, wind.G, wind.B);
}

// Replaces the previous fog; null means that later scalar writes show none.
void UWeatherLib::setWeatherFog(engine::AExponentialHeightFog* fog) {
  weather_fog = fog;
}

// Adds one weather actor per non-null vehicle and one menu actor. Nothing is looked up or reused,
// so a second call adds a second set.
void UWeatherLib::initWeather(engine::UWorld* World,
                              std::vector<engine::AActor*> ActorsToAttachTo) {
  if (World == nullptr)
    return;
  engine::FActorSpawnParameters params;
  // The weather actor starts right where its vehicle is, so an overlap must not stop the spawn.
  params.SpawnCollisionHandlingOverride = engine::ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
  if (const engine::UClass* weather_class =
          loadClassOf(kWeatherActorPath, engine::AActor::StaticClass())) {
    for (engine::AActor* vehicle : ActorsToAttachTo) {
      if (vehicle == nullptr)
        continue;
      // Stays at the origin for a vehicle without a root component, which has no placement of its
      // own.
      engine::FTransform at;
      if (vehicle->GetRootComponent() != nullptr)
        at = engine::FTransform(vehicle->GetActorRotation(), vehicle->GetActorLocation());
      engine::AActor* weather = World->SpawnActor(weather_class, at, params);
      if (weather == nullptr)
        continue;
      // Snapping takes over the vehicle's location, rotation and scale, and from then on the
      // weather actor moves with it.
      weather->AttachToActor(vehicle,
                             engine::FAttachmentTransformRules::SnapToTargetIncludingScale());
    }
  } else {
    warn("Warning, WeatherAPI got invalid weather actor class!");
  }
  // Independent of the part above: the menu actor is spawned even when the weather class failed to
  // load.
  if (const engine::UClass* menu_class =
          loadClassOf(kMenuActorPath, engine::AActor::StaticClass())) {
    World->SpawnActor(menu_class, engine::FTransform(), params);
  } else {
    warn("Warning, WeatherAPI got invalid menu actor class!");
  }
}

void UWeatherLib::showWeatherMenu(engine::UWorld* World) {
  const engine::UClass* menu_class =
      loadClassOf(kMenuWidgetPath, engine::UUserWidget::StaticClass());
  // Tested before anything else changes, so a missing menu class leaves the cursor and the
  // player's input as they were.
  if (menu_class == nullptr) {
    warn("Warning, WeatherAPI could not load weather widget!");
    return;
  }
  // Each call adds another menu: nothing checks for one already on screen.
  if (engine::UUserWidget* menu = engine::CreateWidget(World, menu_class))
    menu->AddToViewport(0);
  if (World == nullptr)
    return;
  if (engine::APlayerController* controller = World->GetFirstPlayerController()) {
    // Shows the cursor and takes input away from the player while the menu is up; hideWeatherMenu
    // reverses both.
    controller->bShowMouseCursor = true;
    controller->DisableInput(controller);
  }
}

void UWeatherLib::hideWeatherMenu(engine::UWorld* World) {
  std::vector<engine::UUserWidget*> widgets;
  if (!collectTopLevelWidgets(World, widgets))
    return;
  for (engine::UUserWidget* widget : widgets) {
    // The list was filled beforehand, so removing a widget does not disturb the loop, and every
    // menu on screen goes in one call.
    if (isMenuWidget(widget))
      widget->RemoveFromParent();
  }
  if (widgets.empty())
    return;
  // World cannot be null here, since collectTopLevelWidgets returned true.
  if (engine::APlayerController* controller = World->GetFirstPlayerController()) {
    controller->bShowMouseCursor = false;
    controller->EnableInput(controller);
  }
}

// Hiding searches the widgets a second time, so toggling an open menu logs its line twice. If the
// menu class cannot be loaded, the menu counts as not visible and showWeatherMenu gives the
// warning.
void UWeatherLib::toggleWeatherMenu(engine::UWorld* World) {
  if (isMenuVisible(World))
    hideWeatherMenu(World);
  else
    showWeatherMenu(World);
}

// One matching widget is enough. A missing world or menu class also reads as not visible.
bool UWeatherLib::isMenuVisible(engine::UWorld* World) {
  std::vector<engine::UUserWidget*> widgets;
  if (!collectTopLevelWidgets(World, widgets))
    return false;
  for (const engine::UUserWidget* widget : widgets) {
    if (isMenuWidget(widget))
      return true;
  }
  return false;
}

engine::UWorld* UWeatherLib::actorGetWorld(engine::AActor* Actor) {
  return Actor != nullptr ? Actor->GetWorld() : nullptr;
}

engine::UWorld* UWeatherLib::widgetGetWorld(engine::UUserWidget* Widget) {
  return Widget != nullptr ? Widget->GetWorld() : nullptr;
}

}  // namespace qalt
