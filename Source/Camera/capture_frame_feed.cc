/*
 * Collects what image requests need from each drawn frame on the game thread and hands it to other
 * threads as a shared frame. attach hooks a viewport's end of draw, watch adds captures to that
 * hook's list, and publish turns the list into a new latest_ and wakes the waiters. The hook and
 * its list belong to the game thread, while the latest frame and the counters are guarded by
 * mutex_. Waits end through a fitting frame, a cancel, a time limit or a change of ended_,
 * depending on the call.
 */
#include "Source/Camera/capture_frame_feed.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "Source/Camera/pip_camera.h"
#include "corelib/api/capture_cancel.h"
#include "engine/core/delegate.h"
#include "engine/framework/world.h"
#include "engine/object/object.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/game_thread.h"
#include "engine/runtime/game_viewport.h"

namespace qalt {

struct CaptureFrameFeed::Hook {
  struct Watched {
    engine::TWeakObjectPtr<APIPCamera> camera;
    // Compared by address to spot repeated entries; the weak pointer beside it tells whether that
    // address still means the same camera.
    const APIPCamera* key = nullptr;
    int kind = -1;
  };
  engine::UGameViewportClient* viewport = nullptr;
  engine::FDelegateHandle handle;
  std::vector<Watched> watched;
};

namespace {

bool isFlowKind(int kind) {
  return kind == static_cast<int>(ImageType::OpticalFlow) ||
         kind == static_cast<int>(ImageType::OpticalFlowVis);
}

// Rides in the viewport's end-of-draw handler: when the viewport drops the handler (it goes,
// or the feed moved to another viewport) the feed learns that no more frames come from it.
class HookToken {
 public:
  HookToken(CaptureFrameFeed* feed, std::shared_ptr<CaptureFrameFeed::Hook> hook,
            void (CaptureFrameFeed::*gone)(CaptureFrameFeed::Hook&))
      : feed_(feed), hook_(std::move(hook)), gone_(gone) {}
  // Calls back through a member pointer because unhooked is private and this class is no friend;
  // attach, being a member, can take its address.
  ~HookToken() { (feed_->*gone_)(*hook_); }
  // A copy would report the same hook gone twice. The handler therefore holds the token through a
  // shared_ptr, which can be copied freely.
  HookToken(const HookToken&) = delete;
  HookToken& operator=(const HookToken&) = delete;
  CaptureFrameFeed::Hook& hook() const { return *hook_; }

 private:
  CaptureFrameFeed* feed_;
  std::shared_ptr<CaptureFrameFeed::Hook> hook_;
  void (CaptureFrameFeed::*gone_)(CaptureFrameFeed::Hook&);
};

}  // namespace

const CaptureFrame::View* CaptureFrame::find(const APIPCamera* camera, uint64_t camera_serial,
                                             int kind) const {
  for (const View& view : views) {
    // The serial is compared as well, because a new camera may get the address of one that is
    // gone.
    if (view.camera == camera && view.camera_serial == camera_serial && view.kind == kind)
      return &view;
  }
  return nullptr;
}

const Pose3D* CaptureFrame::poseOf(const APIPCamera* camera, uint64_t camera_serial) const {
  for (const CameraPose& entry : poses) {
    if (entry.camera == camera && entry.camera_serial == camera_serial)
      return &entry.pose;
  }
  return nullptr;
}

std::shared_ptr<const CaptureFrame::Delivered> CaptureFrame::findDelivered(const View* view,
                                                                           int form) const {
  std::lock_guard<std::mutex> lock(delivered_mutex_);
  for (const Kept& kept : delivered_) {
    // Views are matched by address, so callers must pass a pointer that find returned from this
    // same frame.
    if (kept.view == view && kept.form == form)
      return kept.image;
  }
  return nullptr;
}

void CaptureFrame::keepDelivered(const View* view, int form,
                                 std::shared_ptr<const Delivered> image) const {
  std::lock_guard<std::mutex> lock(delivered_mutex_);
  for (const Kept& kept : delivered_) {
    if (kept.view == view && kept.form == form)
      return;  // another call drew the same pixels first
  }
  delivered_.push_back({view, form, std::move(image)});
}

CaptureFrameFeed& CaptureFrameFeed::get() {
  // Never destroyed: viewport handlers may still hold it while the process ends.
  static CaptureFrameFeed* feed = new CaptureFrameFeed();
  return *feed;
}

uint64_t CaptureFrameFeed::attach(engine::UGameViewportClient* viewport) {
  // Attaching the same viewport again keeps the hook and its watch list. Another viewport gets a
  // new hook with an empty list, so captures have to be watched again.
  if (hook_ == nullptr || hook_->viewport != viewport) {
    if (hook_ != nullptr)
      hook_->viewport->OnEndDraw().Remove(hook_->handle);
    auto hook = std::make_shared<Hook>();
    hook->viewport = viewport;
    auto token = std::make_shared<HookToken>(this, hook, &CaptureFrameFeed::unhooked);
    hook->handle = viewport->OnEndDraw().Add([this, token] {
      publish(token->hook());
    });
    hook_ = std::move(hook);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return sequence_;
}

void CaptureFrameFeed::watch(APIPCamera* camera, int kind) {
  if (hook_ == nullptr || camera == nullptr)
    throw std::logic_error("capture frame feed: watch before attach, or of no camera");
  if (kind < 0 || kind >= APIPCamera::kImageTypeCount)
    kind = -1;  // the pose alone: a kind outside 0 to 9 has no capture
  for (const Hook::Watched& w : hook_->watched) {
    // An entry left by a gone camera at the same address does not count as a repeat, since its
    // weak pointer no longer yields this camera.
    if (w.key == camera && w.kind == kind && w.camera.Get() == camera)
      return;
  }
  hook_->watched.push_back({engine::TWeakObjectPtr<APIPCamera>(camera), camera, kind});
}

std::shared_ptr<const CaptureFrame> CaptureFrameFeed::latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void CaptureFrameFeed::publish(Hook& hook) {
  auto frame = std::make_shared<CaptureFrame>();
  // Gone cameras are dropped first, so the loop below can use each pointer without a null check.
  hook.watched.erase(std::remove_if(hook.watched.begin(), hook.watched.end(),
                                    [](const Hook::Watched& w) {
                                      return !w.camera.IsValid();
                                    }),
                     hook.watched.end());
  for (const Hook::Watched& w : hook.watched) {
    APIPCamera* camera = w.camera.Get();
    const uint64_t serial = camera->GetSerialNumber();
    // A camera watched for several kinds has several entries but needs one pose.
    if (frame->poseOf(camera, serial) == nullptr)
      frame->poses.push_back({camera, serial, camera->getPoseInWorld()});
    if (const engine::UWorld* world = camera->GetWorld())
      frame->world_paused = frame->world_paused || world->IsPaused();
    if (w.kind < 0)
      continue;
    // A kind turned off since (its capture without a target) is left out: a request for it
    // enables it again on the game thread.
    const engine::USceneCaptureComponent2D* capture =
        camera->captureComponentOf(static_cast<ImageType>(w.kind), false);
    if (capture == nullptr || capture->TextureTarget == nullptr || camera->GetWorld() == nullptr)
      continue;
    // The geometry is committed once a frame, and only when a capture needs it.
    if (frame->scene.snapshot == nullptr)
      frame->scene = engine::TakeCaptureScene(*camera->GetWorld());
    CaptureFrame::View view;
    if (!engine::CaptureViewOf(*capture, frame->scene.units_per_meter, &view.view))
      continue;
    view.camera = camera;
    view.camera_serial = serial;
    view.kind = w.kind;
    view.effects =
        engine::ResolvePostProcessEffects(*capture, *capture->TextureTarget, *camera->GetWorld());
    if (isFlowKind(w.kind))
      view.history = capture->History();
    frame->views.push_back(std::move(view));
  }
  {
    // The frame is filled before the lock is taken, so readers are held up only for the counters
    // and the swap. Once it is in latest_, other threads may be reading it.
    std::lock_guard<std::mutex> lock(mutex_);
    frame->sequence = ++sequence_;
    // If only the second of three frames is paused, their counts read 0, 1, 1, so comparing the
    // first and last reveals the pause between them.
    paused_frames_ += frame->world_paused ? 1 : 0;
    frame->paused_frames = paused_frames_;
    frame->tasks_run = engine::FGameThreadTaskQueue::Get().NumRun();
    latest_ = std::move(frame);
  }
  published_.notify_all();
}

void CaptureFrameFeed::unhooked(Hook& hook) {
  // The comparison matters when an old handler is dropped late: it must not clear a newer hook.
  if (hook_.get() == &hook)
    hook_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame of a gone viewport names cameras that may be gone too.
    latest_.reset();
    ++ended_;
  }
  published_.notify_all();
}

std::shared_ptr<const CaptureFrame> CaptureFrameFeed::waitFor(uint64_t sequence, uint64_t tasks_run,
                                                              CaptureCancel* cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Remembered under the lock, so any end that comes later shows up as a difference.
  const uint64_t ended = ended_;
  // A refused wake is treated as a cancel. The wake takes mutex_ before notifying, so it cannot
  // slip in between a waiter's test and its sleep and be lost.
  if (cancel != nullptr && !cancel->setWake([this] {
        std::lock_guard<std::mutex> wake_lock(mutex_);
        published_.notify_all();
      })) {
    throw std::runtime_error("image capture cancelled");
  }
  auto cancelled = [cancel] {
    return cancel != nullptr && cancel->isCancelled();
  };
  auto fits = [&] {
    // Both conditions must hold. For sequence 7 and 40 tasks, frame 8 taken after 39 tasks is
    // passed over and frame 9 taken after 40 is accepted.
    return latest_ != nullptr && latest_->sequence > sequence && latest_->tasks_run >= tasks_run;
  };
  ++waiting_;
  published_.wait(lock, [&] {
    return cancelled() || ended_ != ended || fits();
  });
  --waiting_;
  // Tested again under the lock, because the wait may have ended for another reason. A fitting
  // frame is still returned if endAllWaiting came at the same time.
  std::shared_ptr<const CaptureFrame> frame = fits() ? latest_ : nullptr;
  const bool was_cancelled = cancelled();
  lock.unlock();
  // The wake captures this wait's feed and has no use once the wait is over.
  if (cancel != nullptr)
    cancel->setWake(nullptr);
  // A cancel wins even when a fitting frame has arrived.
  if (was_cancelled)
    throw std::runtime_error("image capture cancelled");
  if (frame == nullptr)
    throw std::runtime_error("image capture ended: the simulation is stopping");
  return frame;
}

std::shared_ptr<const CaptureFrame> CaptureFrameFeed::nextAfter(uint64_t sequence,
                                                                std::chrono::milliseconds at_most) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ended = ended_;
  auto newer = [&] {
    return latest_ != nullptr && latest_->sequence > sequence;
  };
  published_.wait_for(lock, at_most, [&] {
    return ended_ != ended || newer();
  });
  // Unlike waitFor, an end gives null even if a newer frame is there, and running out of time is
  // no error.
  return ended_ == ended && newer() ? latest_ : nullptr;
}

size_t CaptureFrameFeed::numWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void CaptureFrameFeed::endAllWaiting() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves latest_ in place, unlike unhooked, because the viewport and its cameras have not
    // gone.
    ++ended_;
  }
  published_.notify_all();
}

}  // namespace qalt
