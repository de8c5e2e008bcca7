/*
 * Records one frame's drawing as a list of items instead of painting pixels. Each Draw call
 * appends to the same list, so call order is draw order, and nothing here removes an item. Text is
 * split at line breaks, and its lines are measured by the supplied function or, without one, by a
 * fixed cell size. Drawing, sizing and wrapping share that measurement, so a layout computed
 * beforehand matches what is drawn.
 */
#include "engine/ui/canvas.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace engine {

// A trailing break yields a final empty line: "a\n" gives "a" and "", and "" gives one empty line.
// The result therefore has at least one element.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

FCanvas::FCanvas(int32_t size_x, int32_t size_y, FMeasure measure)
    : size_x_(size_x), size_y_(size_y), measure_(std::move(measure)) {}

FVector2D FCanvas::MeasureLine(const std::string& line, float scale, ECanvasFont font) const {
  if (measure_)
    return measure_(line, scale, font);
  // Counts bytes, not characters: "Ag" at scale 1 is 16 by 16, and a two-byte UTF-8 letter takes
  // two cells.
  return {static_cast<float>(line.size()) * kCellWidth * scale, kCellHeight * scale};
}

void FCanvas::DrawRect(float x, float y, float width, float height, const FColor& color) {
  FCanvasItem item;
  item.kind = FCanvasItem::EKind::Rect;
  item.position = {x, y};
  item.extent = {width, height};
  item.color = color;
  items_.push_back(std::move(item));
}

void FCanvas::DrawFrame(float x, float y, float width, float height, const FColor& color,
                        float thickness) {
  DrawRect(x, y, width, thickness, color);
  DrawRect(x, y + height - thickness, width, thickness, color);
  // The side strips start below the top strip and end above the bottom one, so a translucent
  // colour isn't blended twice in the corners. With height 50 and thickness 2 they are 46 high.
  DrawRect(x, y + thickness, thickness, height - 2 * thickness, color);
  DrawRect(x + width - thickness, y + thickness, thickness, height - 2 * thickness, color);
}

void FCanvas::DrawLine(float x0, float y0, float x1, float y1, const FColor& color,
                       float thickness) {
  FCanvasItem item;
  item.kind = FCanvasItem::EKind::Line;
  item.position = {x0, y0};
  item.extent = {x1, y1};
  item.color = color;
  item.thickness = thickness;
  items_.push_back(std::move(item));
}

FVector2D FCanvas::DrawText(float x, float y, const std::string& text, const FColor& color,
                            float scale, ECanvasFont font) {
  const float line_height = LineHeight(scale, font);
  float width = 0;
  float at = y;
  for (const std::string& line : SplitLines(text)) {
    // An empty line adds no item but still moves the next one down. In fixed cells at scale 1,
    // "a\n\nb" draws at y and y + 32 and returns {8, 48}.
    if (!line.empty()) {
      FCanvasItem item;
      item.kind = FCanvasItem::EKind::Text;
      item.position = {x, at};
      item.color = color;
      item.text = line;
      item.scale = scale;
      item.font = font;
      items_.push_back(std::move(item));
      width = std::max(width, MeasureLine(line, scale, font).X);
    }
    at += line_height;
  }
  return {width, at - y};
}

void FCanvas::DrawTexture(const UTextureRenderTarget2D* target, float x, float y, float width,
                          float height) {
  if (target == nullptr)
    return;
  FCanvasItem item;
  item.kind = FCanvasItem::EKind::Texture;
  item.position = {x, y};
  item.extent = {width, height};
  // Only the pointer is stored, so the target must outlive the use of this item.
  item.texture = target;
  items_.push_back(std::move(item));
}

FVector2D FCanvas::TextSize(const std::string& text, float scale, ECanvasFont font) const {
  const std::vector<std::string> lines = SplitLines(text);
  float width = 0;
  for (const std::string& line : lines) width = std::max(width, MeasureLine(line, scale, font).X);
  return {width, LineHeight(scale, font) * static_cast<float>(lines.size())};
}

float FCanvas::LineHeight(float scale, ECanvasFont font) const {
  // One sample string gives the height for every line, whatever letters the line itself holds.
  return MeasureLine("Ag", scale, font).Y;
}

std::vector<std::string> FCanvas::WrapText(const std::string& text, float width, float scale,
                                           ECanvasFont font) const {
  std::vector<std::string> wrapped;
  for (const std::string& paragraph : SplitLines(text)) {
    std::istringstream words(paragraph);
    std::string word;
    std::string line;
    while (words >> word) {
      const std::string longer = line.empty() ? word : line + " " + word;
      // In fixed cells with width 40, "aa bb cc" keeps "aa bb" (exactly 40) and breaks before "cc"
      // (64). The empty check lets an overlong word start a line without pushing a blank one
      // first.
      if (!line.empty() && MeasureLine(longer, scale, font).X > width) {
        wrapped.push_back(line);
        line = word;
      } else {
        line = longer;
      }
    }
    // Pushes the last line of the paragraph. A paragraph without words pushes an empty string,
    // which keeps blank lines in the text.
    wrapped.push_back(line);
  }
  return wrapped;
}

std::vector<std::string> FCanvas::Texts() const {
  std::vector<std::string> texts;
  for (const FCanvasItem& item : items_) {
    if (item.kind == FCanvasItem::EKind::Text)
      texts.push_back(item.text);
  }
  return texts;
}

}  // namespace engine
