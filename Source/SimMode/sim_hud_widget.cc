#include "Source/SimMode/sim_hud_widget.h"

#include "engine/object/class.h"
#include "engine/render/render_target.h"

namespace qalt {

namespace {

bool isWindowIndex(int32_t window_index) {
  return window_index >= 0 && window_index < USimHUDWidget::kSubwindowCount;
}

}  // namespace

void USimHUDWidget::onToggleRecordingButtonClick() {
  if (toggle_recording_)
    toggle_recording_();
}

bool USimHUDWidget::initializeForPlay() {
  initialized_for_play_ = true;
  return true;
}

bool USimHUDWidget::setReportText(const std::string& text) {
  report_text_ = text;
  return true;
}

bool USimHUDWidget::setReportContainerVisibility(bool is_visible) {
  report_visible_ = is_visible;
  return true;
}

bool USimHUDWidget::getReportContainerVisibility() {
  return report_visible_;
}

bool USimHUDWidget::setHelpContainerVisibility(bool is_visible) {
  help_visible_ = is_visible;
  return true;
}

bool USimHUDWidget::getHelpContainerVisibility() {
  return help_visible_;
}

bool USimHUDWidget::setRecordButtonVisibility(bool is_visible) {
  record_button_visible_ = is_visible;
  return true;
}

bool USimHUDWidget::getRecordButtonVisibility() {
  return record_button_visible_;
}

bool USimHUDWidget::setSubwindowVisibility(int32_t window_index, bool is_visible,
                                           engine::UTextureRenderTarget2D* render_target) {
  if (!isWindowIndex(window_index))
    return false;
  subwindows_[window_index] = {is_visible, render_target};
  return true;
}

int32_t USimHUDWidget::getSubwindowVisibility(int32_t window_index) {
  return isWindowIndex(window_index) && subwindows_[window_index].visible ? 1 : 0;
}

engine::UTextureRenderTarget2D* USimHUDWidget::getSubwindowRenderTarget(
    int32_t window_index) const {
  if (!isWindowIndex(window_index) || !subwindows_[window_index].visible)
    return nullptr;
  return subwindows_[window_index].render_target;
}

// The record button's native function and the ten events, by the names the widget blueprint
// uses.
QALT_IMPLEMENT_CLASS(USimHUDWidget, "SimHUDWidget", "Vonrel", [](::engine::UClass& c) {
  using engine::MakeFunction;
  c.AddFunction(
      MakeFunction("onToggleRecordingButtonClick", &USimHUDWidget::onToggleRecordingButtonClick));
  c.AddFunction(MakeFunction("initializeForPlay", &USimHUDWidget::initializeForPlay));
  c.AddFunction(MakeFunction("setReportText", &USimHUDWidget::setReportText));
  c.AddFunction(
      MakeFunction("setReportContainerVisibility", &USimHUDWidget::setReportContainerVisibility));
  c.AddFunction(
      MakeFunction("getReportContainerVisibility", &USimHUDWidget::getReportContainerVisibility));
  c.AddFunction(
      MakeFunction("setHelpContainerVisibility", &USimHUDWidget::setHelpContainerVisibility));
  c.AddFunction(
      MakeFunction("getHelpContainerVisibility", &USimHUDWidget::getHelpContainerVisibility));
  c.AddFunction(
      MakeFunction("setRecordButtonVisibility", &USimHUDWidget::setRecordButtonVisibility));
  c.AddFunction(
      MakeFunction("getRecordButtonVisibility", &USimHUDWidget::getRecordButtonVisibility));
  c.AddFunction(MakeFunction("setSubwindowVisibility", &USimHUDWidget::setSubwindowVisibility));
  c.AddFunction(MakeFunction("getSubwindowVisibility", &USimHUDWidget::getSubwindowVisibility));
})

}  // namespace qalt
