#include <iostream>
#include <string>

#include "Source/Camera/game_viewport_lookup.h"
#include "Source/Input/input_binding_tables.h"
#include "Source/Input/input_bindings.h"
#include "Source/Input/key_help.h"
#include "Source/SimMode/sim_hud.h"
#include "Source/SimMode/sim_hud_widget.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/log_messages.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/runtime/game_viewport.h"

namespace qalt {

void ASimHUD::setUpInputBindings() {
  setupHudInputBindings(this);
}

// Recording needs no widget: without one the key still starts and stops it.
void ASimHUD::inputEventToggleRecording() {
  if (simmode_ != nullptr)
    simmode_->toggleRecording();
}

bool ASimHUD::isShownInWindow() const {
  const engine::UGameViewportClient* viewport = gameViewportOf(GetWorld());
  return viewport != nullptr && viewport->IsShownInWindow();
}

void ASimHUD::inputEventToggleReport() {
  if (simmode_ == nullptr || widget_ == nullptr)
    return;
  simmode_->EnableReport = !simmode_->EnableReport;
  widget_->showReportContainer(simmode_->EnableReport);
  if (isShownInWindow())
    return;
  // Nobody sees the panel: the report is printed instead, as soon as a new one is ready (the
  // text kept from an earlier time may be old; reports come three times a second).
  report_print_pending_ = simmode_->EnableReport;
  report_print_after_s_ = GetWorld()->GetRealTimeSeconds() + 0.4;
  if (!simmode_->EnableReport)
    std::cout << "Report off; press ; again to print it." << std::endl;
}

void ASimHUD::refreshHelpLines() {
  if (widget_ == nullptr)
    return;
  engine::APlayerController* controller = firstPlayerControllerOf(this);
  widget_->setHelpLines(controller != nullptr ? keyHelpLines(controller->GetPlayerInput())
                                              : std::vector<KeyHelpLine>());
}

void ASimHUD::inputEventToggleHelp() {
  if (simmode_ == nullptr || widget_ == nullptr)
    return;
  // The keys bound change with the view (the manual view's), so the list is made anew.
  refreshHelpLines();
  widget_->showHelpContainer(!widget_->isHelpContainerShown());
  if (!isShownInWindow())
    std::cout << keyHelpText(widget_->getHelpLines()) << std::flush;
}

void ASimHUD::inputEventToggleTrace() {
  if (simmode_ == nullptr)
    return;
  std::string states;
  for (const auto& adapter : simmode_->getVehicleAdapters()) {
    adapter->toggleTrace();
    const std::string name = adapter->getVehicleName();
    states += (states.empty() ? "" : ", ") + (name.empty() ? std::string("(default)") : name) +
              (adapter->getState().tracing_enabled ? " on" : " off");
  }
  if (!states.empty())
    UVonrBlueprintLib::LogMessage("Trace lines: ", states, LogDebugLevel::Informational, 10);
}

void ASimHUD::toggleSubWindow(size_t index) {
  std::vector<SubWindowSettings>& windows = getSettings().subwindow_settings;
  if (index < windows.size())
    windows[index].visible = !windows[index].visible;
  refreshSubWindows();
}

void ASimHUD::inputEventToggleSubwindow0() {
  toggleSubWindow(0);
}

void ASimHUD::inputEventToggleSubwindow1() {
  toggleSubWindow(1);
}

void ASimHUD::inputEventToggleSubwindow2() {
  toggleSubWindow(2);
}

// Window 0 leads: the others follow its new state.
void ASimHUD::inputEventToggleAll() {
  std::vector<SubWindowSettings>& windows = getSettings().subwindow_settings;
  if (windows.empty())
    return;
  windows[0].visible = !windows[0].visible;
  for (size_t i = 1; i < windows.size() && i < 3; ++i) windows[i].visible = windows[0].visible;
  refreshSubWindows();
}

}  // namespace qalt
