#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/color.h"
#include "engine/core/worker_pool.h"
#include "engine/render/post_process_effects.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_renderer.h"

namespace engine {

// Draws the player's view for the window, off the game thread: the game thread hands over each
// frame's scene and view, and a thread of its own draws the newest one it was given whenever it
// is free, so a view that takes longer than a frame lowers the window's rate of new pictures,
// never the game loop's. The per-pixel work runs on workers of its own in the idle scheduling
// class, so the physics, the RPC server and image requests always come first; the drawing thread
// only hands it out and does the few whole-picture steps, at normal priority, so that the end of
// the run never waits long for it.
class FViewportRenderer {
 public:
  // One drawn picture of the view: its pixels (B, G, R, A, rows top to bottom) and the view.
  struct FFrame {
    uint64_t sequence = 0;
    FRenderView view;
    std::vector<FColor> pixels;
  };

  // `threads` counts the drawing thread (0: one per core); there is at least one worker.
  explicit FViewportRenderer(unsigned threads = 0);
  ~FViewportRenderer();
  FViewportRenderer(const FViewportRenderer&) = delete;
  FViewportRenderer& operator=(const FViewportRenderer&) = delete;

  // Any thread: the view to draw next, replacing one handed over before that is not yet drawn.
  // A view without pixels is dropped.
  void Submit(FCaptureScene scene, const FRenderView& view, const FPostProcessEffects& effects);
  // The newest drawn picture; null before the first.
  std::shared_ptr<const FFrame> Latest() const;
  // Waits until every view handed over so far is drawn (for tests and benchmarks).
  void WaitIdle();
  // Pictures drawn so far.
  uint64_t FramesDrawn() const;

 private:
  struct FJob {
    FCaptureScene scene;
    FRenderView view;
    FPostProcessEffects effects;
  };
  void ThreadMain();
  bool Stopping() const;
  // Null when the renderer ends while it draws.
  std::shared_ptr<FFrame> Draw(const FJob& job, uint64_t sequence);

  // Each worker as it starts: lowered then, raised again at the end where the process may.
  void LowerWorker();
  void RaiseWorkers();

  std::mutex workers_mutex_;
  std::vector<pthread_t> lowered_workers_;
  bool ending_ = false;
  WorkerPool pool_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<FJob> pending_;
  bool drawing_ = false;
  bool stopping_ = false;
  uint64_t drawn_ = 0;
  std::shared_ptr<const FFrame> latest_;
  std::thread thread_;
};

// Lowers the calling thread's scheduling priority to the least: the idle class, else nice 19.
void LowerThisThreadPriority();

}  // namespace engine
