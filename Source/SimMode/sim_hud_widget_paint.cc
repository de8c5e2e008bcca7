// What the HUD widget draws over the player's view in a window, and its record button's clicks.

#include <algorithm>
#include <cmath>
#include <string>

#include "Source/SimMode/sim_hud_widget.h"
#include "engine/render/render_target.h"
#include "engine/ui/canvas.h"

namespace qalt {

namespace {

// Paints the HUD in one pass, in a fixed order: sub-window images, report, help, recording
// indicator, then the record button, so later items cover earlier ones where they overlap. Layout
// is worked out afresh from the canvas size on every paint. The button's rectangle is kept in
// members, and the mouse handler tests clicks against what the last paint stored there.
constexpr float kPad = 10.0F;
const engine::FColor kPanel(16, 20, 28, 200);
const engine::FColor kPanelEdge(120, 130, 150, 255);
const engine::FColor kText(235, 235, 235, 255);
const engine::FColor kKeyText(255, 210, 90, 255);
const engine::FColor kRecordRed(220, 30, 30, 255);
const engine::FColor kButton(50, 80, 130, 230);

// The edge goes on after the fill, which would otherwise cover it.
void panel(engine::FCanvas& canvas, float x, float y, float width, float height) {
  canvas.DrawRect(x, y, width, height, kPanel);
  canvas.DrawFrame(x, y, width, height, kPanelEdge);
}

}  // namespace

void USimHUDWidget::NativePaint(engine::FCanvas& canvas) {
  const float size_x = static_cast<float>(canvas.SizeX());
  const float size_y = static_cast<float>(canvas.SizeY());

  // Sub-windows: three fixed slots along the bottom edge.
  const float slot = std::max(1.0F, (size_x - 4 * kMargin) / kSubwindowCount);
  for (int32_t i = 0; i < kSubwindowCount; ++i) {
    const engine::UTextureRenderTarget2D* target = getSubwindowRenderTarget(i);
    // A skipped slot stays empty and the others keep their places, since x follows from the index.
    // The size test also keeps the divisions below away from zero.
    if (target == nullptr || target->SizeX <= 0 || target->SizeY <= 0)
      continue;
    // Shrinks to fit the slot and a third of the canvas height, keeping the aspect ratio and never
    // enlarging. With a slot of 300 and a canvas 720 high, a 640x480 target gets min(1, 0.469,
    // 0.5) and is drawn at 300x225.
    const float scale = std::min({1.0F, slot / static_cast<float>(target->SizeX),
                                  size_y / 3 / static_cast<float>(target->SizeY)});
    const float width = std::floor(static_cast<float>(target->SizeX) * scale);
    const float height = std::floor(static_cast<float>(target->SizeY) * scale);
    const float x = kMargin + static_cast<float>(i) * (slot + kMargin);
    const float y = size_y - kMargin - height;
    canvas.DrawTexture(target, x, y, width, height);
    canvas.DrawFrame(x - 1, y - 1, width + 2, height + 2, kPanelEdge);
  }

  // The report, at the top right.
  if (report_visible_ && !report_text_.empty()) {
    // The scale and font here must match those of the line height and drawing below, or the panel
    // will not fit its text.
    const engine::FVector2D text =
        canvas.TextSize(report_text_, 0.85F, engine::ECanvasFont::Monospace);
    const float width = std::min(text.X + 2 * kPad, size_x / 2);
    const float height = std::min(text.Y + 2 * kPad, size_y - 2 * kMargin);
    const float x = size_x - kMargin - width;
    panel(canvas, x, kMargin, width, height);
    float at = kMargin + kPad;
    const float line = canvas.LineHeight(0.85F, engine::ECanvasFont::Monospace);
    for (const std::string& row : engine::SplitLines(report_text_)) {
      // The height may have been capped above, so rows stop at the first one that would cross the
      // panel's bottom edge.
      if (at + line > kMargin + height)
        break;
      canvas.DrawText(x + kPad, at, row, kText, 0.85F, engine::ECanvasFont::Monospace);
      at += line;
    }
  }

  // The help, in the middle; its text shrinks to fit a small window.
  if (help_visible_) {
    const std::string title = "Keys (F1 hides this help)";
    float keys_width = 0;
    float what_width = 0;
    for (const KeyHelpLine& line : help_lines_) {
      // Both columns are measured at full scale; the shrink factor is applied only when drawing.
      keys_width = std::max(keys_width, canvas.TextSize(line.keys).X);
      what_width = std::max(what_width, canvas.TextSize(line.what).X);
    }
    const float line = canvas.LineHeight();
    // The extra 1.5 rows hold the title and the gap below it, matching the offset of the first key
    // row.
    const float rows = static_cast<float>(help_lines_.size()) + 1.5F;
    const float natural_width =
        std::max(keys_width + 2 * kPad + what_width, canvas.TextSize(title).X);
    // The outer padding does not shrink, so it is subtracted before dividing. Ten help lines of
    // height 20 need 11.5 * 20 = 230; with 184 available the scale is 0.8 and rows advance by 16.
    const float scale =
        std::min({1.0F, (size_y - 2 * kMargin - 2 * kPad) / (rows * line),
                  (size_x - 2 * kMargin - 2 * kPad) / std::max(1.0F, natural_width)});
    const float width = natural_width * scale + 2 * kPad;
    const float height = rows * line * scale + 2 * kPad;
    const float x = std::round((size_x - width) / 2);
    const float y = std::round((size_y - height) / 2);
    panel(canvas, x, y, width, height);
    canvas.DrawText(x + kPad, y + kPad, title, kText, scale);
    float at = y + kPad + 1.5F * line * scale;
    for (const KeyHelpLine& row : help_lines_) {
      canvas.DrawText(x + kPad, at, row.keys, kKeyText, scale);
      // The gap between the columns is part of the natural width, so it scales with the text,
      // unlike the outer padding.
      canvas.DrawText(x + kPad + (keys_width + 2 * kPad) * scale, at, row.what, kText, scale);
      at += line * scale;
    }
  }

  // Recording: the indicator, and the button when the settings show it.
  if (recording_) {
    const engine::FVector2D label = canvas.TextSize("REC");
    const float dot = label.Y * 0.6F;
    // Centres dot, gap of 6 and label as one group: a 30x20 label gives a dot of 12, so on a
    // canvas 800 wide x is 376.
    const float x = std::round((size_x - dot - 6 - label.X) / 2);
    canvas.DrawRect(x, kMargin + (label.Y - dot) / 2, dot, dot, kRecordRed);
    canvas.DrawText(x + dot + 6, kMargin, "REC", kRecordRed);
  }
  // Cleared on every paint, so a hidden button leaves an empty rectangle that no click can match,
  // even if it becomes visible before the next paint.
  record_button_min_ = record_button_max_ = engine::FVector2D();
  if (record_button_visible_) {
    const std::string label = recording_ ? "Stop recording" : "Record";
    const engine::FVector2D text = canvas.TextSize(label);
    const float width = text.X + 2 * kPad;
    const float height = text.Y + kPad;
    // Anchored at the bottom right: when the label changes length, only the left edge moves.
    record_button_min_ = {size_x - kMargin - width, size_y - kMargin - height};
    record_button_max_ = {size_x - kMargin, size_y - kMargin};
    canvas.DrawRect(record_button_min_.X, record_button_min_.Y, width, height,
                    recording_ ? kRecordRed : kButton);
    canvas.DrawFrame(record_button_min_.X, record_button_min_.Y, width, height, kPanelEdge);
    canvas.DrawText(record_button_min_.X + kPad, record_button_min_.Y + kPad / 2, label, kText);
  }
}

bool USimHUDWidget::NativeOnMouseButtonDown(const engine::FVector2D& position) {
  // The minimum edges count as inside and the maximum edges as outside.
  if (!record_button_visible_ || position.X < record_button_min_.X ||
      position.X >= record_button_max_.X || position.Y < record_button_min_.Y ||
      position.Y >= record_button_max_.Y)
    return false;
  onToggleRecordingButtonClick();
  return true;
}

}  // namespace qalt
