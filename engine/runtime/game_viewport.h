#pragma once

#include "engine/core/delegate.h"

namespace engine {

// The game viewport: whether the world is drawn, and the event fired at the end of each
// frame's drawing (on the game thread, after ticking, before render commands run).
class UGameViewportClient {
 public:
  bool bDisableWorldRendering = false;
  TMulticastDelegate<>& OnEndDraw() { return on_end_draw_; }

 private:
  TMulticastDelegate<> on_end_draw_;
};

}  // namespace engine
