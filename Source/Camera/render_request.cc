/*
 * Reads a set of render targets back through one drawn frame and turns the pixels into floats, B,
 * G, R bytes or PNG files. The caller posts a game-thread task and sleeps; the task defers the
 * captures and hooks the end of draw; that hook queues a render command, which reads the surfaces
 * and wakes the caller to convert them. The steps share one reference-counted Frame, whose mutex
 * guards the outcome: read, or ended with a reason. Cancellation, shutdown and a failing pose
 * callback all finish the wait through end().
 */
#include "Source/Camera/render_request.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "corelib/api/capture_cancel.h"
#include "corelib/foundation/global_clock.h"
#include "engine/core/engine_log.h"
#include "engine/render/image_wrapper.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/game_thread.h"
#include "engine/runtime/game_viewport.h"
#include "engine/runtime/render_thread.h"

namespace qalt {

// Kept alive by shared pointers from the caller and from each pending step, so a caller that
// leaves early does not pull the targets or images from under the render thread. images[i] belongs
// to targets[i].
struct RenderRequest::Frame {
  std::vector<std::shared_ptr<CaptureTarget>> targets;
  std::vector<std::shared_ptr<CapturedImage>> images;
  engine::UGameViewportClient* viewport = nullptr;
  std::function<void()> pose_callback;
  // Game thread.
  engine::FDelegateHandle end_draw_handle;
  bool holds_world_rendering = false;

  // Guards read, ended and end_reason. The images are not covered: the render thread fills them
  // before it sets read, and the caller touches them only after seeing it.
  std::mutex mutex;
  std::condition_variable cv;
  bool read = false;   // the render thread is done with every target
  bool ended = false;  // nobody waits any more; `end_reason` says why
  std::string end_reason;

  // The first outcome wins: once the frame is read or ended, a later call changes nothing, so the
  // first reason is the one the caller throws.
  void end(const std::string& reason) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (read || ended)
        return;
      ended = true;
      end_reason = reason;
    }
    cv.notify_all();
  }
  bool isEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
  }
  void markRead() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      read = true;
    }
    cv.notify_all();
  }
};

namespace {

using Frame = RenderRequest::Frame;

// Held by each step still to run (the game-thread task, the end-of-draw hook, the read-back
// command). When the last is dropped unrun, as at shutdown, the waiter is told at once.
struct FrameOwner {
  std::shared_ptr<Frame> frame;
  explicit FrameOwner(std::shared_ptr<Frame> f) : frame(std::move(f)) {}
  // Also runs after a normal read-back, where end() finds read already set and does nothing.
  ~FrameOwner() { frame->end("the engine shut down before the images were drawn"); }
  FrameOwner(const FrameOwner&) = delete;
  FrameOwner& operator=(const FrameOwner&) = delete;
};

std::mutex waiting_mutex;
std::vector<std::shared_ptr<Frame>> waiting_frames;

void addWaiting(const std::shared_ptr<Frame>& frame) {
  std::lock_guard<std::mutex> lock(waiting_mutex);
  waiting_frames.push_back(frame);
}

void removeWaiting(const std::shared_ptr<Frame>& frame) {
  std::lock_guard<std::mutex> lock(waiting_mutex);
  waiting_frames.erase(std::remove(waiting_frames.begin(), waiting_frames.end(), frame),
                       waiting_frames.end());
}

void readSurfaces(Frame& frame) {
  engine::FRHICommandListImmediate& commands =
      engine::FRHICommandListExecutor::GetImmediateCommandList();
  for (size_t i = 0; i < frame.targets.size(); ++i) {
    const CaptureTarget& target = *frame.targets[i];
    CapturedImage& image = *frame.images[i];
    engine::FTextureRenderTargetResource* resource =
        target.render_target != nullptr ? target.render_target->GetRenderTargetResource() : nullptr;
    // Without a resource the size stays 0 x 0 and the pixel lists stay empty, so the conversion
    // delivers no pixels, but the time stamp is still set.
    if (resource != nullptr) {
      engine::FRHITexture2D* texture = resource->GetRenderTargetTexture();
      image.error = texture->AllocationError();
      const engine::FIntPoint size = resource->GetSizeXY();
      image.width = size.X;
      image.height = size.Y;
      const engine::FIntRect rect(0, 0, size.X, size.Y);
      // The list filled here must match the one convertReadBack picks by the same flag.
      if (target.pixels_as_float) {
        commands.ReadSurfaceFloatData(texture, rect, image.half_pixels, engine::CubeFace_PosX, 0,
                                      0);
      } else {
        engine::FReadSurfaceDataFlags flags(engine::RCM_UNorm, engine::CubeFace_MAX);
        flags.SetLinearToGamma(false);
        flags.SetMaxDepthRange(16000.0F);
        flags.SetOutputStencil(false);
        flags.SetMip(0);
        flags.SetArrayIndex(0);
        commands.ReadSurfaceData(texture, rect, image.bgra_pixels, flags);
      }
    }
    image.time_stamp = getGlobalClock()->nowNanos();
  }
  // Must come last: from here on the waiting caller may convert the images, so a later write would
  // race with it.
  frame.markRead();
}

// The completion step, at the end of the draw of the frame that carried the captures.
void executeRenderTask(const std::shared_ptr<FrameOwner>& owner) {
  Frame& frame = *owner->frame;
  // A request already ended skips the callback but not the clean-up below, since the hold and the
  // hook taken by queueSceneCaptures would otherwise stay on the viewport.
  if (!frame.isEnded()) {
    try {
      frame.pose_callback();
    } catch (const std::exception& error) {
      frame.end(std::string("the camera poses could not be taken: ") + error.what());
    }
  }
  if (frame.holds_world_rendering) {
    frame.viewport->ReleaseWorldRenderingHold();
    frame.holds_world_rendering = false;
  }
  if (frame.end_draw_handle.IsValid()) {
    frame.viewport->OnEndDraw().Remove(frame.end_draw_handle);
    frame.end_draw_handle.Reset();
  }
  if (frame.isEnded())
    return;
  engine::EnqueueRenderCommand("SceneDrawCompletion", [owner] {
    readSurfaces(*owner->frame);
  });
}

// The start step, on the game thread.
void queueSceneCaptures(const std::shared_ptr<FrameOwner>& owner) {
  Frame& frame = *owner->frame;
  // Leaving before the hold and the hook are taken means there is nothing to undo.
  if (frame.isEnded())
    return;
  // A hold rather than the switch itself: overlapping requests need not restore it for each
  // other, so the viewport's own setting survives them all.
  frame.viewport->AddWorldRenderingHold();
  frame.holds_world_rendering = true;
  frame.end_draw_handle = frame.viewport->OnEndDraw().Add([owner] {
    executeRenderTask(owner);
  });
  for (const auto& target : frame.targets) {
    if (target->capture_component != nullptr)
      target->capture_component->CaptureSceneDeferred();
  }
}

}  // namespace

void RenderRequest::convertReadBack(const CaptureTarget& target, CapturedImage& image) {
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (target.pixels_as_float) {
    const size_t count = std::min(pixels, image.half_pixels.size());
    image.out_floats.resize(count);
    for (size_t k = 0; k < count; ++k) image.out_floats[k] = image.half_pixels[k].R.GetFloat();
    return;
  }
  if (pixels == 0)
    return;
  if (target.compress) {
    RenderRequest::compressImageToPng(image.width, image.height, image.bgra_pixels,
                                      image.out_bytes);
    return;
  }
  const size_t count = std::min(pixels, image.bgra_pixels.size());
  // Three bytes per pixel, alpha dropped: a 4 x 2 image gives 24 bytes, with pixel 2 at bytes 6 to
  // 8.
  image.out_bytes.resize(count * 3);
  for (size_t k = 0; k < count; ++k) {
    const engine::FColor& c = image.bgra_pixels[k];
    image.out_bytes[3 * k] = c.B;
    image.out_bytes[3 * k + 1] = c.G;
    image.out_bytes[3 * k + 2] = c.R;
  }
}

RenderRequest::RenderRequest(engine::UGameViewportClient* viewport,
                             std::function<void()> pose_callback)
    : viewport_(viewport), pose_callback_(std::move(pose_callback)) {}

RenderRequest::~RenderRequest() = default;

void RenderRequest::readBackRender(const std::vector<std::shared_ptr<CaptureTarget>>& targets,
                                   std::vector<std::shared_ptr<CapturedImage>>& images,
                                   CaptureCancel* cancel) {
  if (engine::IsInGameThread()) {
    throw std::logic_error(
        "image read-back called on the game thread, which must draw the frame it waits for");
  }
  if (viewport_ == nullptr || !pose_callback_)
    throw std::invalid_argument("image read-back needs a game viewport and a pose callback");
  auto frame = std::make_shared<Frame>();
  frame->targets = targets;
  frame->viewport = viewport_;
  frame->pose_callback = pose_callback_;
  for (const auto& target : targets) {
    auto image = std::make_shared<CapturedImage>();
    (void)target;
    frame->images.push_back(std::move(image));
  }
  // The wake is set before anything is posted or listed, so a refusal can throw with nothing to
  // take back. The lambda holds the frame, so a late cancel still has a valid object to end.
  if (cancel != nullptr && !cancel->setWake([frame] {
        frame->end("image capture cancelled");
      })) {
    throw std::runtime_error("image capture cancelled");
  }
  addWaiting(frame);
  {
    // This scope drops the caller's own owner before the wait. Were it kept, a task discarded
    // unrun would not destroy the last owner, and the wait below would not be told.
    auto owner = std::make_shared<FrameOwner>(frame);
    engine::FGameThreadTaskQueue::Get().Post([owner] {
      queueSceneCaptures(owner);
    });
  }
  bool read = false;
  std::string reason;
  {
    std::unique_lock<std::mutex> lock(frame->mutex);
    // The predicate covers an outcome set before the wait began as well as spurious wake-ups. When
    // both flags are set, read wins and the images are delivered.
    frame->cv.wait(lock, [&] {
      return frame->read || frame->ended;
    });
    read = frame->read;
    reason = frame->end_reason;
  }
  removeWaiting(frame);
  if (cancel != nullptr)
    cancel->setWake(nullptr);
  if (!read)
    throw std::runtime_error(reason);
  for (size_t i = 0; i < targets.size(); ++i) {
    convertReadBack(*targets[i], *frame->images[i]);
    images.push_back(frame->images[i]);
  }
}

void RenderRequest::endAllWaiting() {
  std::vector<std::shared_ptr<Frame>> frames;
  {
    // Copied so that end() runs without waiting_mutex held; the copies also keep each frame alive
    // if its caller returns meanwhile.
    std::lock_guard<std::mutex> lock(waiting_mutex);
    frames = waiting_frames;
  }
  for (const auto& frame : frames) frame->end("image capture ended: the simulation is stopping");
}

bool RenderRequest::compressImageToPng(int32_t width, int32_t height,
                                       const std::vector<engine::FColor>& pixels,
                                       std::vector<uint8_t>& out) {
  // Cleared first so that the early false returns leave out empty.
  out.clear();
  // Negative sides count as 0, and the cast makes the product size_t, so 50000 x 50000 gives
  // 2,500,000,000 on a 64-bit platform instead of overflowing int32_t.
  const size_t count = static_cast<size_t>(std::max(width, 0)) * std::max(height, 0);
  if (pixels.empty() || count == 0 || pixels.size() < count)
    return false;
  std::vector<uint8_t> rgba(count * 4);
  for (size_t k = 0; k < count; ++k) {
    rgba[4 * k] = pixels[k].R;
    rgba[4 * k + 1] = pixels[k].G;
    rgba[4 * k + 2] = pixels[k].B;
    rgba[4 * k + 3] = pixels[k].A;
  }
  try {
    std::shared_ptr<engine::IImageWrapper> wrapper =
        engine::LoadImageWrapperModule().CreateImageWrapper(engine::EImageFormat::PNG);
    if (!wrapper || !wrapper->SetRaw(rgba.data(), static_cast<int64_t>(rgba.size()), width, height,
                                     engine::ERGBFormat::RGBA, 8)) {
      return false;
    }
    out = wrapper->GetCompressed(0);
  } catch (const std::exception& error) {
    engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Warning,
                      std::string("PNG compression failed: ") + error.what());
    out.clear();
    return false;
  }
  return !out.empty();
}

}  // namespace qalt
