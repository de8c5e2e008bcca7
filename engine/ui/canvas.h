#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/color.h"
#include "engine/core/vector.h"

namespace engine {

class UTextureRenderTarget2D;

enum class ECanvasFont : uint8_t {
  Proportional,
  // Fixed-width, for tables and reports whose columns must line up.
  Monospace,
};

// One thing drawn on a canvas, in window pixels (x right, y down, the top-left corner of what
// is drawn). Colours blend by their alpha.
struct FCanvasItem {
  enum class EKind : uint8_t { Rect, Line, Text, Texture };
  EKind kind = EKind::Rect;
  FVector2D position;
  // Rect, Texture: width and height. Line: the end point.
  FVector2D extent;
  FColor color;
  float thickness = 1.0F;
  std::string text;
  float scale = 1.0F;
  ECanvasFont font = ECanvasFont::Proportional;
  // Texture: what the render target held when this frame drew it.
  const UTextureRenderTarget2D* texture = nullptr;
};

// What widgets and the HUD draw on the viewport for one frame: a list of rectangles, lines,
// texts and render targets, drawn in order over the player's view by whoever shows the frame.
// Text is measured by the window's fonts when there is one, else in fixed cells. Game thread.
class FCanvas {
 public:
  // Width and height in pixels of a text drawn at `scale`; a text of several lines is as wide
  // as its widest line.
  using FMeasure = std::function<FVector2D(const std::string& line, float scale, ECanvasFont font)>;
  // Cell of a character at scale 1 when nothing measures.
  static constexpr float kCellWidth = 8.0F;
  static constexpr float kCellHeight = 16.0F;

  FCanvas(int32_t size_x, int32_t size_y, FMeasure measure = nullptr);

  int32_t SizeX() const { return size_x_; }
  int32_t SizeY() const { return size_y_; }

  void DrawRect(float x, float y, float width, float height, const FColor& color);
  // The outline of the rectangle, `thickness` pixels inside its edge.
  void DrawFrame(float x, float y, float width, float height, const FColor& color,
                 float thickness = 1.0F);
  void DrawLine(float x0, float y0, float x1, float y1, const FColor& color,
                float thickness = 1.0F);
  // Line by line from (x, y) down; returns the size drawn.
  FVector2D DrawText(float x, float y, const std::string& text, const FColor& color,
                     float scale = 1.0F, ECanvasFont font = ECanvasFont::Proportional);
  // The pixels the render target holds this frame, scaled to the rectangle; a target without
  // a size draws nothing.
  void DrawTexture(const UTextureRenderTarget2D* target, float x, float y, float width,
                   float height);

  FVector2D TextSize(const std::string& text, float scale = 1.0F,
                     ECanvasFont font = ECanvasFont::Proportional) const;
  float LineHeight(float scale = 1.0F, ECanvasFont font = ECanvasFont::Proportional) const;
  // The text's words in lines no wider than `width` (a word wider than that gets a line of its
  // own); its own line breaks are kept.
  std::vector<std::string> WrapText(const std::string& text, float width, float scale = 1.0F,
                                    ECanvasFont font = ECanvasFont::Proportional) const;

  const std::vector<FCanvasItem>& Items() const { return items_; }
  // Every text drawn so far, in order (for whoever checks what a frame shows).
  std::vector<std::string> Texts() const;

 private:
  FVector2D MeasureLine(const std::string& line, float scale, ECanvasFont font) const;

  int32_t size_x_;
  int32_t size_y_;
  FMeasure measure_;
  std::vector<FCanvasItem> items_;
};

// The lines of a text (split at '\n'; an empty text is one empty line).
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace engine
