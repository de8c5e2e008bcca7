#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/core/color.h"

namespace qalt {

// Turns a captured screenshot (B, G, R, A pixels, rows top to bottom) into an opaque PNG file
// for a stored callback.
class ScreenshotHandler {
 public:
  using Callback = std::function<void(std::vector<uint8_t> png)>;
  explicit ScreenshotHandler(Callback callback) : callback_(std::move(callback)) {}

  // Every alpha becomes 255; the callback gets the PNG bytes (empty when nothing could be
  // encoded, such as a size that the pixels do not fill).
  void onScreenshotCaptured(int32_t width, int32_t height,
                            std::vector<engine::FColor> pixels) const;

 private:
  Callback callback_;
};

}  // namespace qalt
