/*
 * Runs the simulator's start and stop from a HUD actor. BeginPlay loads the settings, then either
 * asks for another level and stops there, or builds the sim mode, the widget and the key bindings
 * and launches the API server last. An exception on that path is logged, shown and turned into an
 * exit request. While playing, Tick copies the sim mode's report and recording state into the
 * widget. The sim mode and the widget can each be missing after start-up, so the code that uses
 * them tests for null first.
 */
#include "Source/SimMode/sim_hud.h"

#include <exception>
#include <iostream>
#include <string>

#include "Source/SimMode/sim_hud_widget.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/Car/sim_mode_car.h"
#include "Source/Vehicles/ComputerVision/sim_mode_computer_vision.h"
#include "Source/Vehicles/Multirotor/sim_mode_world_multirotor.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/game_thread_dispatch.h"
#include "Source/log_messages.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/settings/settings_loader.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/assets/asset_loader.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/module_manager.h"
#include "engine/ui/console.h"
#include "engine/ui/message_dialog.h"

namespace qalt {

namespace {

// One pointer for the whole process, not one per HUD: startUp sets it and EndPlay clears it.
engine::IModuleInterface* image_wrapper_module = nullptr;

constexpr char kNoVehicles[] =
    "There were no compatible vehicles created for current SimMode! Check your settings.json.";

}  // namespace

ASimHUD::ASimHUD() {
  PrimaryActorTick.bCanEverTick = true;
  // Looked up per HUD, since each engine run has its own content.
  engine::UClass* cls = engine::LoadClass("WidgetBlueprint'/Vonrel/Blueprints/BP_SimHUDWidget'");
  // A blueprint with another parent class is refused; widget_class_ then stays null and
  // createHudWidget reports it.
  if (cls != nullptr && cls->IsChildOf(USimHUDWidget::StaticClass()))
    widget_class_ = cls;
}

engine::IModuleInterface* ASimHUD::getImageWrapperModule() {
  return image_wrapper_module;
}

void ASimHUD::BeginPlay() {
  engine::AHUD::BeginPlay();
  try {
    startUp();
  } catch (const std::exception& error) {
    failStartUp(error.what());
  }
}

// Both an exception in startUp and a failed level change end here. Being static, it can be called
// from loadLevel's delegate without a pointer to a HUD.
void ASimHUD::failStartUp(const std::string& error) {
  UVonrBlueprintLib::LogMessage("Error at startup: ", error, LogDebugLevel::Failure, 60);
  engine::FMessageDialog::Open(engine::EAppMsgType::Ok, "Error at startup: " + error, "Error");
  // Headless, nobody reads the dialog: the run ends with a failure status, so a script can
  // tell a failed start from a good one.
  if (engine::GEngine != nullptr)
    engine::GEngine->RequestExit(kStartUpFailedExitStatus);
}

void ASimHUD::startUp() {
  image_wrapper_module = engine::FModuleManager::Get().LoadModule("ImageWrapper");
  // The level name, the sim mode name and the sub-windows are all read from the settings further
  // on, so loading them comes before those steps.
  loadSettingsAtStart();
  // level_changed_ is tested right after this call, so the lambda has to have run by the time it
  // returns.
  dispatchToGameThread(
      [this] {
        level_changed_ = loadLevel();
      },
      true);
  // With another level on its way, no sim mode, widget or server is made in this world.
  if (level_changed_)
    return;
  applyEngineSettings();
  // The order matters: createHudWidget reads simmode_ for the report panel and the sub-window
  // cameras, and refreshHelpLines lists the keys that setUpInputBindings has bound.
  createSimModeActor();
  createHudWidget();
  setUpInputBindings();
  refreshHelpLines();
  if (simmode_)
    simmode_->launchApiServer();
}

bool ASimHUD::loadLevel() {
  if (!UVonrBlueprintLib::loadLevel(this, getSettings().level_name))
    return false;
  // The level opens at the end of this frame; this world, and this HUD, stay when it cannot.
  if (engine::GEngine != nullptr) {
    // The handle is kept so that EndPlay can unregister the callback. The lambda captures nothing,
    // so it cannot reach a HUD that is gone.
    travel_failure_ = engine::GEngine->OnTravelFailure().Add([](const std::string& error) {
      failStartUp(error);
    });
  }
  return true;
}

void ASimHUD::applyEngineSettings() {
  // The headless renderer draws no motion blur, so there is no show flag to clear.
  engine::IConsoleManager& console = engine::IConsoleManager::Get();
  if (engine::IConsoleVariable* custom_depth = console.FindConsoleVariable("r.CustomDepth"))
    custom_depth->Set(3);
  std::string output;
  // The same value is also given as a console command with this world as its context; the
  // command's output is not used.
  console.Exec("r.CustomDepth 3", GetWorld(), output);
  if (engine::IConsoleVariable* fence_timeout =
          console.FindConsoleVariable("g.TimeoutForBlockOnRenderFence"))
    fence_timeout->Set(300000);
}

void ASimHUD::createHudWidget() {
  if (widget_class_ == nullptr) {
    UVonrBlueprintLib::LogMessage("Cannot instantiate BP_SimHUDWidget blueprint!", "",
                                  LogDebugLevel::Failure, 60);
    return;
  }
  engine::APlayerController* controller = GetWorld()->GetFirstPlayerController();
  // A missing controller and a controller without a pawn both lead to the error branch.
  if (engine::APawn* pawn = controller != nullptr ? controller->GetPawn() : nullptr) {
    // The player's pawn is the default vehicle; a bare name would say nothing of that.
    common_utils::Utils::logMessage("Default vehicle: " + pawn->GetName() +
                                        " (vehicle name \"\" in RPC calls; the views follow it)",
                                    0);
  } else {
    showMessageDialog(engine::EAppMsgType::Ok, kNoVehicles, "Error");
    UVonrBlueprintLib::LogMessage(kNoVehicles, "", LogDebugLevel::Failure, 60);
  }
  // Without a player controller the widget is created from the world instead, and the cast brings
  // that result to the HUD's widget type.
  widget_ = controller != nullptr
                ? engine::CreateWidget<USimHUDWidget>(controller, widget_class_)
                : engine::Cast<USimHUDWidget>(engine::CreateWidget(GetWorld(), widget_class_));
  // Called before the null test, so the cameras are chosen even when no widget could be created;
  // refreshSubWindows below relies on them.
  setUpSubWindows();
  if (widget_ == nullptr)
    return;
  widget_->AddToViewport(0);
  widget_->initializeForPlay();
  if (simmode_)
    widget_->showReportContainer(simmode_->EnableReport);
  // The widget lives with the world, which may outlast this HUD.
  const engine::TWeakObjectPtr<ASimHUD> hud(this);
  widget_->setToggleRecordingCallback([hud] {
    if (ASimHUD* live = hud.Get())
      live->inputEventToggleRecording();
  });
  widget_->setRecordButtonVisibility(getSettings().is_record_ui_visible);
  // Applies the visibility the settings start with, through the same function the sub-window keys
  // use.
  refreshSubWindows();
}

void ASimHUD::createSimModeActor() {
  const std::string& name = getSettings().simmode_name;
  engine::UClass* cls = nullptr;
  // The names must match exactly, including case: "car" would leave cls null and be reported as
  // not valid.
  if (name == "ComputerVision")
    cls = ASimModeComputerVision::StaticClass();
  else if (name == "Multirotor")
    cls = ASimModeWorldMultiRotor::StaticClass();
  else if (name == "Car")
    cls = ASimModeCar::StaticClass();
  if (!cls) {
    engine::FMessageDialog::Open(engine::EAppMsgType::Ok, "SimMode is not valid: " + name, "Error");
    UVonrBlueprintLib::LogMessage("SimMode is not valid: ", name, LogDebugLevel::Failure, 60);
    // No exit is requested here. simmode_ stays null, so startUp carries on with the widget and
    // the keys, skips the API server, and Tick returns at once.
    return;
  }
  engine::FActorSpawnParameters params;
  params.Name = "SimMode";
  simmode_ = engine::Cast<ASimModeBase>(GetWorld()->SpawnActor(cls, engine::FTransform(), params));
}

// The HUD's own actor tick has nothing to do, so it is not run.
void ASimHUD::Tick(float) {
  if (widget_ == nullptr || simmode_ == nullptr)
    return;
  if (simmode_->EnableReport) {
    const std::string report = simmode_->getDebugReport();
    widget_->updateReportText(report);
    // The print waits for a report made after the key press. A press at 20.0 s sets the limit to
    // 20.4 s, so a report at 20.1 s reaches the widget but is not printed. Clearing the flag first
    // makes one press print once.
    if (report_print_pending_ && !report.empty() &&
        GetWorld()->GetRealTimeSeconds() >= report_print_after_s_) {
      report_print_pending_ = false;
      // A newline is added only when the report does not end in one; back() needs a non-empty
      // string, which the condition above ensures.
      std::cout << "Report:\n" << report << (report.back() == '\n' ? "" : "\n") << std::flush;
    }
  }
  widget_->setRecordingIndicator(simmode_->isRecording());
}

void ASimHUD::EndPlay(engine::EEndPlayReason::Type reason) {
  // The handle is valid only when loadLevel registered for travel failures; removing it keeps a
  // later failure from ending the run as a failed start of this HUD.
  if (travel_failure_.IsValid() && engine::GEngine != nullptr)
    engine::GEngine->OnTravelFailure().Remove(travel_failure_);
  travel_failure_.Reset();
  // The server is stopped before Destroy below, while the sim mode and its vehicles still exist.
  if (simmode_)
    simmode_->stopApiServer();
  if (widget_) {
    widget_->RemoveFromParent();
    // Tick and the report and help keys test this pointer, so clearing it turns them into no-ops.
    widget_ = nullptr;
  }
  // The cameras go with the sim mode's vehicles.
  subwindow_cameras_.fill(nullptr);
  if (simmode_) {
    simmode_->Destroy();
    simmode_ = nullptr;
  }
  image_wrapper_module = nullptr;
  engine::AHUD::EndPlay(reason);
}

QALT_IMPLEMENT_CLASS(ASimHUD, "SimHUD", "Vonrel", [](::engine::UClass& c) {
  c.AddProperty(engine::MakeProperty("widget_", &ASimHUD::widget_, engine::EPropertyAccess::Private,
                                     engine::PropertySpecifier::None));
  c.AddProperty(engine::MakeProperty("simmode_", &ASimHUD::simmode_,
                                     engine::EPropertyAccess::Private,
                                     engine::PropertySpecifier::None));
})

}  // namespace qalt
