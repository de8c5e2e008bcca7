#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corelib/foundation/clock_types.h"
#include "engine/core/color.h"
#include "engine/render/float16.h"

namespace engine {
class UGameViewportClient;
class USceneCaptureComponent2D;
class UTextureRenderTarget2D;
}  // namespace engine

namespace qalt {

class CaptureCancel;

// One image to read through a frame: the capture that draws it and its target (either may be
// missing: nothing is drawn or read then), and how the pixels are delivered.
struct CaptureTarget {
  engine::USceneCaptureComponent2D* capture_component = nullptr;
  engine::UTextureRenderTarget2D* render_target = nullptr;
  bool pixels_as_float = false;
  bool compress = true;
};

// One read-back. The render thread fills the pixels (rows top to bottom), size and time stamp;
// the caller's conversion then fills exactly one of out_bytes (PNG file, or B, G, R per pixel)
// and out_floats (the red channel per pixel).
struct CapturedImage {
  std::vector<uint8_t> out_bytes;
  std::vector<float> out_floats;
  std::vector<engine::FColor> bgra_pixels;
  std::vector<engine::FFloat16Color> half_pixels;
  int32_t width = 0;
  int32_t height = 0;
  TimePointNs time_stamp = 0;  // global clock when its read finished
  // Why there are no pixels, when the target's own were never made; empty otherwise.
  std::string error;
};

// Takes the targets of one image request through one drawn frame of the game viewport and
// back to the calling thread. The game thread defers the captures and holds world rendering on
// for that frame; at its end of draw it runs the pose callback and queues the read-back; the
// render thread reads every target and wakes the caller, who converts the pixels.
class RenderRequest {
 public:
  // The pose callback runs once on the game thread at the end of the frame's draw, before the
  // read-back; it must own what it writes, since a cancelled caller is gone by then.
  RenderRequest(engine::UGameViewportClient* viewport, std::function<void()> pose_callback);
  ~RenderRequest();
  RenderRequest(const RenderRequest&) = delete;
  RenderRequest& operator=(const RenderRequest&) = delete;

  // Appends one image per target, in order, and returns once all are read and converted; the
  // wait has no time-out. Throws std::logic_error on the game thread (the frame could never be
  // drawn), std::runtime_error when the engine shuts down first, the request is ended, or
  // `cancel` is cancelled (no images are appended then).
  void readBackRender(const std::vector<std::shared_ptr<CaptureTarget>>& targets,
                      std::vector<std::shared_ptr<CapturedImage>>& images,
                      CaptureCancel* cancel = nullptr);

  // Ends every request now waiting with std::runtime_error; for shutdown. Any thread.
  static void endAllWaiting();

  // Turns a read-back into the delivered form the target asks for (floats, B, G, R bytes or a
  // PNG file). Any thread.
  static void convertReadBack(const CaptureTarget& target, CapturedImage& image);

  // B, G, R, A pixels as an 8-bit RGBA PNG file; false, with `out` empty, when there are no
  // pixels or they do not fill width × height.
  static bool compressImageToPng(int32_t width, int32_t height,
                                 const std::vector<engine::FColor>& pixels,
                                 std::vector<uint8_t>& out);

  // The shared state of one frame's read-back; defined in the implementation.
  struct Frame;

 private:
  engine::UGameViewportClient* viewport_;
  std::function<void()> pose_callback_;
};

}  // namespace qalt
