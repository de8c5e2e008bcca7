#pragma once

#include <cstdint>

#include "engine/core/delegate.h"
#include "engine/core/vector.h"

namespace engine {

struct FEngineShowFlags {
  // Whether the viewport draws the world at all.
  bool Rendering = true;
  void SetRendering(bool value) { Rendering = value; }
  bool GetRendering() const { return Rendering; }
};

// The game viewport. Every frame it draws after the ticks: the world (its scene captures) when
// world rendering is on, then the end-of-draw event, before the frame's render commands run.
// With a window on the display it also shows the player's view there while world rendering is
// on (holds aside), and the widgets and messages over it. Game thread only.
class UGameViewportClient {
 public:
  bool bDisableWorldRendering = false;
  FEngineShowFlags EngineShowFlags;

  // While any hold is taken, frames draw the world whatever the switch and the show flag, so
  // that overlapping users need not save and restore the switch for each other.
  void AddWorldRenderingHold() { ++world_rendering_holds_; }
  // Releasing more than were taken is ignored.
  void ReleaseWorldRenderingHold() {
    if (world_rendering_holds_ > 0)
      --world_rendering_holds_;
  }
  int NumWorldRenderingHolds() const { return world_rendering_holds_; }
  bool IsDrawingWorld() const {
    return world_rendering_holds_ > 0 || (!bDisableWorldRendering && EngineShowFlags.Rendering);
  }

  // Fired on the game thread at the end of each frame's draw, with the poses the draw used.
  TMulticastDelegate<>& OnEndDraw() { return on_end_draw_; }

  // Whether a window shows the frames; headless, nobody sees them.
  bool IsShownInWindow() const { return shown_in_window_; }
  // The window's drawable size in pixels; 0 × 0 headless.
  void GetViewportSize(FVector2D& size) const { size = window_size_; }
  // Set by the engine as the window opens and changes size.
  void SetWindowSize(int32_t width, int32_t height) {
    shown_in_window_ = true;
    window_size_ = FVector2D(static_cast<float>(width), static_cast<float>(height));
  }

 private:
  bool shown_in_window_ = false;
  FVector2D window_size_;
  int world_rendering_holds_ = 0;
  TMulticastDelegate<> on_end_draw_;
};

}  // namespace engine
