#include "Source/Input/input_binding_tables.h"
#include "Source/SimMode/sim_hud.h"
#include "Source/SimMode/sim_hud_widget.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "Source/log_messages.h"
#include "corelib/foundation/settings/simulator_settings.h"

namespace qalt {

void ASimHUD::setUpInputBindings() {
  setupHudInputBindings(this);
}

// Recording needs no widget: without one the key still starts and stops it.
void ASimHUD::inputEventToggleRecording() {
  if (simmode_ != nullptr)
    simmode_->toggleRecording();
}

void ASimHUD::inputEventToggleReport() {
  if (simmode_ == nullptr || widget_ == nullptr)
    return;
  simmode_->EnableReport = !simmode_->EnableReport;
  widget_->showReportContainer(simmode_->EnableReport);
}

void ASimHUD::inputEventToggleHelp() {
  if (simmode_ == nullptr || widget_ == nullptr)
    return;
  widget_->showHelpContainer(!widget_->isHelpContainerShown());
}

void ASimHUD::inputEventToggleTrace() {
  if (simmode_ == nullptr)
    return;
  for (const auto& adapter : simmode_->getVehicleAdapters()) adapter->toggleTrace();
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
