#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Source/Input/key_help.h"
#include "engine/ui/user_widget.h"

namespace engine {
class UTextureRenderTarget2D;
}

namespace qalt {

// The HUD's on-screen widget: report and help panels, the record button and three sub-windows.
// Its events are the widget blueprint's; the native bodies here are what the shipped blueprint
// does: each setter keeps what it is told and answers true, each getter answers what was kept.
// The HUD fires the protected events through the public forwarders. Game thread only.
//
// In a window it draws (NativePaint): the sub-windows along the bottom edge, slot i of three
// equal slots from the left, each target at its own size when it fits its slot (else scaled
// down); the report panel at the top right; the help panel in the middle; the record button at
// the bottom right and, while recording, a red "REC" at the top centre.
class USimHUDWidget : public engine::UUserWidget {
  QALT_DECLARE_CLASS(USimHUDWidget, engine::UUserWidget)

 public:
  static constexpr int32_t kSubwindowCount = 3;

  // What the record button runs; the HUD installs it once, when it makes the widget.
  void setToggleRecordingCallback(std::function<void()> callback) {
    toggle_recording_ = std::move(callback);
  }
  // The record button's click: the installed callback, or nothing without one.
  void onToggleRecordingButtonClick();

  virtual bool initializeForPlay();
  virtual bool setRecordButtonVisibility(bool is_visible);
  virtual bool getRecordButtonVisibility();
  // A window index outside 0 to 2 keeps nothing and answers false (0 for the getter).
  virtual bool setSubwindowVisibility(int32_t window_index, bool is_visible,
                                      engine::UTextureRenderTarget2D* render_target);
  virtual int32_t getSubwindowVisibility(int32_t window_index);

  // The HUD's way to the protected events.
  bool updateReportText(const std::string& text) { return setReportText(text); }
  bool showReportContainer(bool is_visible) { return setReportContainerVisibility(is_visible); }
  bool showHelpContainer(bool is_visible) { return setHelpContainerVisibility(is_visible); }
  bool isHelpContainerShown() { return getHelpContainerVisibility(); }
  bool isReportContainerShown() { return getReportContainerVisibility(); }

  // What the panels show, for whoever draws or checks them.
  bool isInitializedForPlay() const { return initialized_for_play_; }
  const std::string& getReportText() const { return report_text_; }
  // The target a sub-window shows; null while hidden or for an index outside 0 to 2.
  engine::UTextureRenderTarget2D* getSubwindowRenderTarget(int32_t window_index) const;

  // What the help panel lists and whether a recording runs (the HUD keeps them current).
  void setHelpLines(std::vector<KeyHelpLine> lines) { help_lines_ = std::move(lines); }
  const std::vector<KeyHelpLine>& getHelpLines() const { return help_lines_; }
  void setRecordingIndicator(bool recording) { recording_ = recording; }

  // Margin and gap of the layout, pixels.
  static constexpr float kMargin = 10.0F;
  void NativePaint(engine::FCanvas& canvas) override;
  // A click on the record button runs it.
  bool NativeOnMouseButtonDown(const engine::FVector2D& position) override;

 protected:
  virtual bool setReportText(const std::string& text);
  virtual bool setReportContainerVisibility(bool is_visible);
  virtual bool getReportContainerVisibility();
  virtual bool setHelpContainerVisibility(bool is_visible);
  virtual bool getHelpContainerVisibility();

 private:
  struct Subwindow {
    bool visible = false;
    engine::UTextureRenderTarget2D* render_target = nullptr;
  };

  std::function<void()> toggle_recording_;
  bool initialized_for_play_ = false;
  std::string report_text_;
  bool report_visible_ = false;
  bool help_visible_ = false;
  bool record_button_visible_ = false;
  std::array<Subwindow, kSubwindowCount> subwindows_{};
  std::vector<KeyHelpLine> help_lines_;
  bool recording_ = false;
  // Where the last frame drew the record button; empty when it drew none.
  engine::FVector2D record_button_min_;
  engine::FVector2D record_button_max_;
};

}  // namespace qalt
