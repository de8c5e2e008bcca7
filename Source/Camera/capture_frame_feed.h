#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/api/image_result.h"
#include "corelib/foundation/value_types.h"
#include "engine/render/post_process_effects.h"
#include "engine/render/render_constants.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_renderer.h"

namespace engine {
class UGameViewportClient;
class USceneCaptureComponent2D;
}  // namespace engine

namespace qalt {

class APIPCamera;
class CaptureCancel;

// What one drawn frame shows the captures image requests asked for: the world's geometry and
// light, each capture's view and effects and each camera's pose, all taken on the game thread at
// that frame's end of draw. Drawing from it later, on any thread, gives that frame's images with
// that frame's poses. Read-only once published, but for the images kept for later calls.
struct CaptureFrame {
  struct View {
    // The camera and kind it stands for; a key only, never followed off the game thread.
    const APIPCamera* camera = nullptr;
    uint64_t camera_serial = 0;
    int kind = 0;
    engine::FRenderView view;
    // Optical-flow kinds: the capture's previous frame, shared with the frame's own draws.
    std::shared_ptr<engine::FCaptureHistory> history;
    // What the capture's settings do to its pixels, as of this frame (its noise follows this
    // frame's time, so every call drawing the view gets the same pixels).
    engine::FPostProcessEffects effects;
  };

  struct CameraPose {
    const APIPCamera* camera = nullptr;
    uint64_t camera_serial = 0;
    Pose3D pose;
  };

  uint64_t sequence = 0;
  // Game-thread tasks run before the frame was taken: it shows what every one of them changed.
  uint64_t tasks_run = 0;
  // Whether a watched camera's world was paused at this frame, and the frames published so far
  // (this one included) in which one was: a world paused or stepped by its clients between two
  // frames counts a paused frame between them.
  bool world_paused = false;
  uint64_t paused_frames = 0;
  engine::FCaptureScene scene;
  std::vector<View> views;
  // Every watched camera's, whether or not it has a view.
  std::vector<CameraPose> poses;

  // An image in the form a call asked for, drawn from this frame: its pixels are shared with
  // the calls that read it.
  struct Delivered : SharedImagePixels {
    int32_t width = 0;
    int32_t height = 0;
    // Why there are no pixels (the view's could not be allocated); empty otherwise.
    std::string error;
  };

  // The view of `camera`'s kind in this frame; null when the frame does not hold it.
  const View* find(const APIPCamera* camera, uint64_t camera_serial, int kind) const;
  const Pose3D* poseOf(const APIPCamera* camera, uint64_t camera_serial) const;

  // The images drawn from this frame, by view and form (a number the caller chooses): every
  // call while the frame is the latest gets the same pixels, so one draw serves them all. Any
  // thread.
  std::shared_ptr<const Delivered> findDelivered(const View* view, int form) const;
  void keepDelivered(const View* view, int form, std::shared_ptr<const Delivered> image) const;
  // Held by a call while it draws from this frame.
  std::unique_lock<std::mutex> lockDrawing() const {
    return std::unique_lock<std::mutex>(drawing_mutex_);
  }

 private:
  struct Kept {
    const View* view;
    int form;
    std::shared_ptr<const Delivered> image;
  };
  mutable std::mutex drawing_mutex_;
  mutable std::mutex delivered_mutex_;
  mutable std::vector<Kept> delivered_;
};

// Publishes a CaptureFrame at the end of every frame's draw of the game viewport, holding the
// captures that image requests watch: a request whose captures are all in the latest frame
// draws from it at once, without a game-thread step or a wait for the next frame. A watched
// capture stays in the frames while its kind is enabled (its capture has a sized target); a
// camera that is gone drops out. One feed serves the process.
class CaptureFrameFeed {
 public:
  static CaptureFrameFeed& get();

  // Game thread: publishes frames from this frame's end of draw of `viewport` on, and returns
  // the sequence of the latest frame published before.
  uint64_t attach(engine::UGameViewportClient* viewport);
  // Game thread, after attach: the frames hold `camera`'s pose and, for a kind of 0 to 9, its
  // capture of that kind.
  void watch(APIPCamera* camera, int kind);
  // Any thread: the latest frame, null before the first.
  std::shared_ptr<const CaptureFrame> latest() const;
  // Any thread but the game thread: waits for a frame published after `sequence` that was
  // taken after `tasks_run` game-thread tasks had run. Throws std::runtime_error when `cancel`
  // is cancelled, the waits are ended, or the viewport goes.
  std::shared_ptr<const CaptureFrame> waitFor(uint64_t sequence, uint64_t tasks_run,
                                              CaptureCancel* cancel);
  // Any thread but the game thread: the first frame published after `sequence`, waited for at
  // most `at_most`; null when none came by then or the waits were ended. Not a call's wait: it
  // is not counted in numWaiting.
  std::shared_ptr<const CaptureFrame> nextAfter(uint64_t sequence,
                                                std::chrono::milliseconds at_most);
  // Ends every wait under way with std::runtime_error; later waits run as usual. Any thread.
  void endAllWaiting();
  // Calls now waiting in waitFor.
  size_t numWaiting() const;

  // The feed's game-thread side, shared with the viewport's end-of-draw hook.
  struct Hook;

 private:
  void publish(Hook& hook);
  void unhooked(Hook& hook);

  mutable std::mutex mutex_;
  std::condition_variable published_;
  std::shared_ptr<const CaptureFrame> latest_;
  uint64_t sequence_ = 0;
  uint64_t paused_frames_ = 0;
  // Bumped by endAllWaiting and when the viewport goes: every wait begun before it ends.
  uint64_t ended_ = 0;
  size_t waiting_ = 0;
  // Game thread.
  std::shared_ptr<Hook> hook_;
};

}  // namespace qalt
