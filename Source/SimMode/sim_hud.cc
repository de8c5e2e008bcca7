#include "Source/SimMode/sim_hud.h"

#include <exception>
#include <string>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/Car/sim_mode_car.h"
#include "Source/Vehicles/ComputerVision/sim_mode_computer_vision.h"
#include "Source/Vehicles/Multirotor/sim_mode_world_multirotor.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/game_thread_dispatch.h"
#include "Source/log_messages.h"
#include "corelib/foundation/settings/settings_loader.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/module_manager.h"
#include "engine/ui/console.h"
#include "engine/ui/message_dialog.h"

namespace qalt {

namespace {

engine::IModuleInterface* image_wrapper_module = nullptr;

}  // namespace

ASimHUD::ASimHUD() {
  PrimaryActorTick.bCanEverTick = true;
}

engine::IModuleInterface* ASimHUD::getImageWrapperModule() {
  return image_wrapper_module;
}

void ASimHUD::BeginPlay() {
  engine::AHUD::BeginPlay();
  try {
    startUp();
  } catch (const std::exception& error) {
    UVonrBlueprintLib::LogMessage("Error at startup: ", error.what(), LogDebugLevel::Failure, 60);
    engine::FMessageDialog::Open(engine::EAppMsgType::Ok,
                                 std::string("Error at startup: ") + error.what(), "Error");
  }
}

void ASimHUD::startUp() {
  image_wrapper_module = engine::FModuleManager::Get().LoadModule("ImageWrapper");
  loadSettingsAtStart();
  dispatchToGameThread(
      [this] {
        level_changed_ = loadLevel();
      },
      true);
  if (level_changed_)
    return;
  applyEngineSettings();
  createSimModeActor();
  createHudWidget();
  setUpInputBindings();
  if (simmode_)
    simmode_->launchApiServer();
}

bool ASimHUD::loadLevel() {
  return UVonrBlueprintLib::loadLevel(this, getSettings().level_name);
}

void ASimHUD::applyEngineSettings() {
  // The headless renderer draws no motion blur, so there is no show flag to clear.
  engine::IConsoleManager& console = engine::IConsoleManager::Get();
  if (engine::IConsoleVariable* custom_depth = console.FindConsoleVariable("r.CustomDepth"))
    custom_depth->Set(3);
  std::string output;
  console.Exec("r.CustomDepth 3", GetWorld(), output);
  if (engine::IConsoleVariable* fence_timeout =
          console.FindConsoleVariable("g.TimeoutForBlockOnRenderFence"))
    fence_timeout->Set(300000);
}

void ASimHUD::createHudWidget() {
  // No widget class is built yet, so the HUD has no widget and says so.
  UVonrBlueprintLib::LogMessage("Cannot instantiate BP_SimHUDWidget blueprint!", "",
                                LogDebugLevel::Failure, 60);
}

void ASimHUD::createSimModeActor() {
  const std::string& name = getSettings().simmode_name;
  engine::UClass* cls = nullptr;
  if (name == "ComputerVision")
    cls = ASimModeComputerVision::StaticClass();
  else if (name == "Multirotor")
    cls = ASimModeWorldMultiRotor::StaticClass();
  else if (name == "Car")
    cls = ASimModeCar::StaticClass();
  if (!cls) {
    engine::FMessageDialog::Open(engine::EAppMsgType::Ok, "SimMode is not valid: " + name, "Error");
    UVonrBlueprintLib::LogMessage("SimMode is not valid: ", name, LogDebugLevel::Failure, 60);
    return;
  }
  engine::FActorSpawnParameters params;
  params.Name = "SimMode";
  simmode_ = engine::Cast<ASimModeBase>(GetWorld()->SpawnActor(cls, engine::FTransform(), params));
}

void ASimHUD::Tick(float) {}

void ASimHUD::EndPlay(engine::EEndPlayReason::Type reason) {
  if (simmode_) {
    simmode_->stopApiServer();
    simmode_->Destroy();
    simmode_ = nullptr;
  }
  image_wrapper_module = nullptr;
  engine::AHUD::EndPlay(reason);
}

QALT_IMPLEMENT_CLASS(ASimHUD, "SimHUD", "Vonrel", [](::engine::UClass& c) {
  c.AddProperty(engine::MakeProperty("simmode_", &ASimHUD::simmode_,
                                     engine::EPropertyAccess::Private,
                                     engine::PropertySpecifier::None));
})

}  // namespace qalt
