// The HUD's three sub-windows: which camera each shows, and showing them as the settings'
// "SubWindows" say.

#include <string>
#include <vector>

#include "Source/Camera/pip_camera.h"
#include "Source/SimMode/sim_hud.h"
#include "Source/SimMode/sim_hud_widget.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/log_messages.h"
#include "corelib/foundation/settings/simulator_settings.h"

namespace qalt {

namespace {

// Null covers a missing registry, a lookup that finds nothing and an object that is not a
// PawnSimAdapter, so callers need a single test.
PawnSimAdapter* adapterNamed(const SimApiRegistry* registry, const std::string& vehicle_name) {
  return registry != nullptr
             ? dynamic_cast<PawnSimAdapter*>(registry->getVehicleSimApi(vehicle_name))
             : nullptr;
}

}  // namespace

void ASimHUD::setUpSubWindows() {
  if (simmode_ == nullptr)
    return;
  const SimApiRegistry* registry = simmode_->getApiProvider();
  // Every slot starts with the default vehicle's camera and the loop replaces those whose settings
  // resolve. A wrong camera name for window 1 therefore logs a line and leaves window 1 on the
  // default.
  if (PawnSimAdapter* default_vehicle = adapterNamed(registry, ""))
    subwindow_cameras_.fill(default_vehicle->getCamera(""));
  for (const SubWindowSettings& window : getSettings().subwindow_settings) {
    APIPCamera* camera = nullptr;
    // An external camera belongs to the sim mode, so the entry's vehicle name is not consulted.
    if (window.external) {
      camera = simmode_->getExternalCameras().findOrNull(window.camera_name);
    } else if (PawnSimAdapter* vehicle = adapterNamed(registry, window.vehicle_name)) {
      camera = vehicle->getCamera(window.camera_name);
    }
    // A negative index would wrap to a huge size_t, so the single upper bound below refuses -1 as
    // well as 3.
    const size_t index = static_cast<size_t>(window.window_index);
    if (camera != nullptr && index < subwindow_cameras_.size()) {
      subwindow_cameras_[index] = camera;
    } else {
      UVonrBlueprintLib::LogMessage("Invalid Camera settings in <SubWindows> element",
                                    std::to_string(window.window_index), LogDebugLevel::Failure,
                                    60);
    }
  }
}

void ASimHUD::refreshSubWindows() {
  if (widget_ == nullptr)
    return;
  const std::vector<SubWindowSettings>& windows = getSettings().subwindow_settings;
  // Entries are taken by position here, while setUpSubWindows files cameras by window_index, so
  // entry i is expected to describe window i. With two entries, window 2 is left untouched.
  for (size_t index = 0; index < subwindow_cameras_.size() && index < windows.size(); ++index) {
    APIPCamera* camera = subwindow_cameras_[index];
    const ImageType type = windows[index].image_type;
    // Requiring a camera here is what lets the render target lookup below use the pointer without
    // another test.
    const bool visible = windows[index].visible && camera != nullptr;
    if (camera != nullptr) {
      camera->setImageTypeEnabled(type, visible);
      // A shown window draws every frame; a hidden one leaves its capture to image requests.
      camera->setImageTypeRefresh(type, !visible);
    }
    widget_->setSubwindowVisibility(static_cast<int32_t>(index), visible,
                                    visible ? camera->renderTargetOf(type, false) : nullptr);
  }
}

}  // namespace qalt
