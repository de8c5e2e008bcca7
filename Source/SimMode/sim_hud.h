#pragma once

#include <cstddef>

#include "engine/framework/game_framework.h"

namespace engine {
class IModuleInterface;
}

namespace qalt {

class ASimModeBase;

// The HUD of the simulator's levels: its BeginPlay starts the simulation (settings, level,
// sim mode, API server), its EndPlay stops it. Game thread.
class ASimHUD : public engine::AHUD {
  QALT_DECLARE_CLASS(ASimHUD, engine::AHUD)

 public:
  ASimHUD();

  void BeginPlay() override;
  void Tick(float delta_seconds) override;
  void EndPlay(engine::EEndPlayReason::Type reason) override;

  ASimModeBase* getSimMode() const { return simmode_; }

  // Key actions. Panels and sub-windows change the settings and the sim mode's report switch;
  // this headless build draws no HUD widget for them.
  void inputEventToggleRecording();
  void inputEventToggleReport();
  void inputEventToggleHelp();
  void inputEventToggleTrace();
  void inputEventToggleSubwindow0();
  void inputEventToggleSubwindow1();
  void inputEventToggleSubwindow2();
  void inputEventToggleAll();
  bool isHelpVisible() const { return help_visible_; }
  // What image capture and recording encode with while a HUD has begun play, else nullptr.
  static engine::IModuleInterface* getImageWrapperModule();

 private:
  void startUp();
  // True when the settings name another level and its opening was asked for.
  bool loadLevel();
  // Stencil values written for segmentation, and a long wait for the render fence.
  void applyEngineSettings();
  void createSimModeActor();
  void createHudWidget();
  void setUpInputBindings();
  void toggleSubWindow(size_t index);

  ASimModeBase* simmode_ = nullptr;
  bool level_changed_ = false;
  bool help_visible_ = false;
};

}  // namespace qalt
