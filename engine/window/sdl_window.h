#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/color.h"
#include "engine/core/vector.h"
#include "engine/render/render_target.h"
#include "engine/ui/canvas.h"

namespace engine {

// One thing that happened at the window since the last pump.
struct FWindowEvent {
  enum class EKind : uint8_t {
    Key,          // a key or mouse button went down or up (by the engine's key name)
    Click,        // the left mouse button went down at `position`
    MouseMotion,  // the mouse moved by `position` (pixels, x right, y down)
    MouseWheel,   // the wheel turned by `position.Y` notches (away from the person: positive)
    FocusLost,    // the window lost the keyboard
    Close,        // the person closed the window
  };
  EKind kind = EKind::Key;
  std::string key;
  bool pressed = false;
  FVector2D position;
};

// The pixels of a render target as a frame shows them.
struct FCanvasTexturePixels {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<FColor> pixels;
};
using FCanvasTextures = std::map<const UTextureRenderTarget2D*, FCanvasTexturePixels>;

// A resizable window on the display (SDL2, text by SDL2_ttf with the DejaVu fonts): it shows a
// picture of the world filling it and a canvas drawn over it. Only one at a time per process.
// The thread that opens it is the only one that may use it.
class FSdlWindow {
 public:
  // Opens the window centred on the display. Throws std::runtime_error saying why when it
  // cannot (no display, say). A missing font leaves text undrawn, with one log line.
  FSdlWindow(const std::string& title, int32_t width, int32_t height);
  ~FSdlWindow();
  FSdlWindow(const FSdlWindow&) = delete;
  FSdlWindow& operator=(const FSdlWindow&) = delete;

  // The events since the last pump, in order; never blocks.
  std::vector<FWindowEvent> Pump();
  // Drawable pixels (on a high-density display more than the window's size in points; mouse
  // positions are given in these pixels too).
  FIntPoint Size() const;
  bool HasKeyboardFocus() const;
  // Text measure by the window's fonts.
  FCanvas::FMeasure Measure() const;
  // Shows a frame: `world` (width × height B, G, R, A pixels, rows top to bottom) stretched
  // over the window, black without one, then the canvas's items in order. `textures` holds the
  // pixels of the render targets the canvas draws.
  void Present(const std::vector<FColor>* world, int32_t width, int32_t height,
               const FCanvas& canvas, const FCanvasTextures& textures);
  uint64_t FramesPresented() const { return presented_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t presented_ = 0;
};

}  // namespace engine
