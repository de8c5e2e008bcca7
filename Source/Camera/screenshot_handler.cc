/*
 * Makes its own by-value copy of the pixels opaque, compresses it to PNG and moves the bytes into
 * the callback, if one is set.
 */
#include "Source/Camera/screenshot_handler.h"

#include "Source/Camera/render_request.h"

namespace qalt {

void ScreenshotHandler::onScreenshotCaptured(int32_t width, int32_t height,
                                             std::vector<engine::FColor> pixels) const {
  for (engine::FColor& pixel : pixels) pixel.A = 255;
  std::vector<uint8_t> png;
  RenderRequest::compressImageToPng(width, height, pixels, png);
  if (callback_)
    callback_(std::move(png));
}

}  // namespace qalt
