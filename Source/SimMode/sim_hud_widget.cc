/*
 * Holds what the HUD's panels should show and registers the calls that change or read it with the
 * engine's class. The HUD pushes values in through the setters, which replace the stored value and
 * draw nothing themselves. The getters answer from the same fields, so a value lasts until the
 * next call replaces it. Sub-window calls share one index check that runs before the array is
 * touched. The record button goes the other way, from the widget back to the HUD through the
 * installed callback.
 */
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
  // Calling an empty std::function throws, so a click before the HUD has installed its callback
  // does nothing.
  if (toggle_recording_)
    toggle_recording_();
}

bool USimHUDWidget::initializeForPlay() {
  initialized_for_play_ = true;
  return true;
}

bool USimHUDWidget::setReportText(const std::string& text) {
  // The text is copied because the HUD passes a string that lives only for one tick.
  report_text_ = text;
  return true;
}

bool USimHUDWidget::setReportContainerVisibility(bool is_visible) {
  // Visibility is kept apart from the text, so hiding the panel does not lose the last report.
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
  // Both fields are replaced together: hiding a window with a null target, as the HUD does, also
  // drops the target it showed before.
  subwindows_[window_index] = {is_visible, render_target};
  return true;
}

int32_t USimHUDWidget::getSubwindowVisibility(int32_t window_index) {
  // The index test comes first and short-circuits, so the array is not read out of range; 3 and a
  // hidden window both give 0.
  return isWindowIndex(window_index) && subwindows_[window_index].visible ? 1 : 0;
}

engine::UTextureRenderTarget2D* USimHUDWidget::getSubwindowRenderTarget(
    int32_t window_index) const {
  // A target stored with a hidden window is withheld: after setSubwindowVisibility(1, false,
  // target), index 1 gives null.
  if (!isWindowIndex(window_index) || !subwindows_[window_index].visible)
    return nullptr;
  return subwindows_[window_index].render_target;
}

// The record button's native function and the ten events, by the names the widget blueprint
// uses.
QALT_IMPLEMENT_CLASS(USimHUDWidget, "SimHUDWidget", "Vonrel", [](::engine::UClass& c) {
  using engine::MakeFunction;
  using W = USimHUDWidget;
  constexpr uint32_t kEvent = engine::FunctionFlag::BlueprintImplementableEvent;
  c.AddFunction(MakeFunction("onToggleRecordingButtonClick", &W::onToggleRecordingButtonClick));
  c.AddFunction(MakeFunction("initializeForPlay", &W::initializeForPlay, {}, kEvent));
  c.AddFunction(MakeFunction("setReportText", &W::setReportText, {"text"}, kEvent));
  c.AddFunction(MakeFunction("setReportContainerVisibility", &W::setReportContainerVisibility,
                             {"is_visible"}, kEvent));
  c.AddFunction(
      MakeFunction("getReportContainerVisibility", &W::getReportContainerVisibility, {}, kEvent));
  c.AddFunction(MakeFunction("setHelpContainerVisibility", &W::setHelpContainerVisibility,
                             {"is_visible"}, kEvent));
  c.AddFunction(
      MakeFunction("getHelpContainerVisibility", &W::getHelpContainerVisibility, {}, kEvent));
  c.AddFunction(MakeFunction("setRecordButtonVisibility", &W::setRecordButtonVisibility,
                             {"is_visible"}, kEvent));
  c.AddFunction(
      MakeFunction("getRecordButtonVisibility", &W::getRecordButtonVisibility, {}, kEvent));
  // The listed names follow the order of the C++ parameters, so a change to the signature has to
  // be repeated here.
  c.AddFunction(MakeFunction("setSubwindowVisibility", &W::setSubwindowVisibility,
                             {"window_index", "is_visible", "render_target"}, kEvent));
  c.AddFunction(
      MakeFunction("getSubwindowVisibility", &W::getSubwindowVisibility, {"window_index"}, kEvent));
})

}  // namespace qalt
