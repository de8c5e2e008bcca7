#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "engine/core/delegate.h"
#include "engine/framework/game_framework.h"

namespace engine {
class IModuleInterface;
class UClass;
}  // namespace engine

namespace qalt {

class APIPCamera;
class ASimModeBase;
class USimHUDWidget;

// The HUD of the simulator's levels: its BeginPlay starts the simulation (settings, level,
// sim mode, widget, API server), its tick shows the sim mode's report in the widget while
// reporting is on, its EndPlay stops it all. Game thread.
class ASimHUD : public engine::AHUD {
  QALT_DECLARE_CLASS(ASimHUD, engine::AHUD)

 public:
  // What the engine is asked to exit with once a start-up error has been shown.
  static constexpr int kStartUpFailedExitStatus = 1;

  ASimHUD();

  void BeginPlay() override;
  void Tick(float delta_seconds) override;
  void EndPlay(engine::EEndPlayReason::Type reason) override;

  ASimModeBase* getSimMode() const { return simmode_; }
  // Null when the content has no widget blueprint, before the start and after EndPlay.
  USimHUDWidget* getWidget() const { return widget_; }
  // The camera each sub-window shows; null where none was found.
  APIPCamera* getSubwindowCamera(size_t index) const {
    return index < subwindow_cameras_.size() ? subwindow_cameras_[index] : nullptr;
  }

  // Key actions. Report and help do nothing without a sim mode and a widget; the sub-window
  // keys change the settings' "Visible", the process-wide record, and show the result. Without
  // a window, where no panel is seen, help prints the key help to standard output and turning
  // the report on prints the report there once it is ready; trace says on screen which
  // vehicles' trace lines are on.
  void inputEventToggleRecording();
  void inputEventToggleReport();
  void inputEventToggleHelp();
  void inputEventToggleTrace();
  void inputEventToggleSubwindow0();
  void inputEventToggleSubwindow1();
  void inputEventToggleSubwindow2();
  void inputEventToggleAll();
  // What image capture and recording encode with while a HUD has begun play, else nullptr.
  static engine::IModuleInterface* getImageWrapperModule();

 private:
  void startUp();
  // Shows the error and ends the run with kStartUpFailedExitStatus.
  static void failStartUp(const std::string& error);
  // True when the settings name another level and its opening was asked for; a level that then
  // cannot be loaded fails the start.
  bool loadLevel();
  // Stencil values written for segmentation, and a long wait for the render fence.
  void applyEngineSettings();
  void createSimModeActor();
  // "There were no compatible vehicles created …" when the player has no pawn; the widget is
  // made all the same.
  void createHudWidget();
  // Each sub-window's camera: the one its settings name, else the default vehicle's (with an
  // "Invalid Camera settings" line).
  void setUpSubWindows();
  // Enables each sub-window camera's image kind while the window shows and tells the widget.
  void refreshSubWindows();
  void setUpInputBindings();
  void toggleSubWindow(size_t index);
  // Whether a window shows the frames (else nobody sees the panels).
  bool isShownInWindow() const;
  // The widget's help from the keys bound now.
  void refreshHelpLines();

  engine::UClass* widget_class_ = nullptr;
  USimHUDWidget* widget_ = nullptr;
  ASimModeBase* simmode_ = nullptr;
  std::array<APIPCamera*, 3> subwindow_cameras_{};
  bool level_changed_ = false;
  engine::FDelegateHandle travel_failure_;
  // A report key pressed without a window: the report is printed as soon as it is ready.
  bool report_print_pending_ = false;
  double report_print_after_s_ = 0;
};

}  // namespace qalt
