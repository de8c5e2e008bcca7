#include "engine/window/viewport_renderer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/core/engine_log.h"
#include "engine/render/render_target.h"

namespace engine {

void LowerThisThreadPriority() {
  // The idle class runs only on a core nothing else wants, and gives way at once to any other
  // thread that wakes; where it is refused, the lowest nice value (Linux keeps one per thread).
  sched_param param{};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0)
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

// At least one worker, so that no part of the per-pixel work runs on the drawing thread.
FViewportRenderer::FViewportRenderer(unsigned threads)
    : pool_(
          std::max(2U, threads == 0 ? std::thread::hardware_concurrency() : threads),
          [this] {
            LowerWorker();
          },
          false),
      thread_([this] {
        ThreadMain();
      }) {}

// A view being drawn is given up, and the chunks of it already under way finish at normal
// priority where the process may raise its threads: in the idle class a busy machine may leave
// them without a core for seconds, and the end of the run waits for them.
FViewportRenderer::~FViewportRenderer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  pool_.CancelLoops();
  RaiseWorkers();
  wake_.notify_all();
  thread_.join();
}

void FViewportRenderer::LowerWorker() {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  if (ending_)
    return;
  LowerThisThreadPriority();
  lowered_workers_.push_back(pthread_self());
}

// Leaving the idle class takes the right to lower a nice value, so it may be refused; the
// workers then finish whenever a core is free.
void FViewportRenderer::RaiseWorkers() {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  ending_ = true;
  const sched_param param{};
  for (pthread_t worker : lowered_workers_) pthread_setschedparam(worker, SCHED_OTHER, &param);
}

bool FViewportRenderer::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void FViewportRenderer::Submit(FCaptureScene scene, const FRenderView& view,
                               const FPostProcessEffects& effects) {
  if (view.width <= 0 || view.height <= 0 || scene.snapshot == nullptr)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = FJob{std::move(scene), view, effects};
  }
  wake_.notify_one();
}

std::shared_ptr<const FViewportRenderer::FFrame> FViewportRenderer::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void FViewportRenderer::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] {
    return !pending_ && !drawing_;
  });
}

uint64_t FViewportRenderer::FramesDrawn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drawn_;
}

void FViewportRenderer::ThreadMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] {
      return stopping_ || pending_.has_value();
    });
    if (stopping_)
      return;
    const FJob job = std::move(*pending_);
    pending_.reset();
    drawing_ = true;
    const uint64_t sequence = drawn_ + 1;
    lock.unlock();
    std::shared_ptr<FFrame> frame;
    try {
      frame = Draw(job, sequence);
    } catch (const std::exception& error) {
      EngineLog(LogEngine, ELogVerbosity::Error,
                std::string("the window's view could not be drawn: ") + error.what());
    }
    lock.lock();
    drawing_ = false;
    if (frame != nullptr) {
      drawn_ = sequence;
      latest_ = std::move(frame);
    }
    if (!pending_)
      idle_.notify_all();
  }
}

// One pass as a Scene capture's: the ray cast, then the camera's post-processing.
std::shared_ptr<FViewportRenderer::FFrame> FViewportRenderer::Draw(const FJob& job,
                                                                   uint64_t sequence) {
  FRHITexture2D texture;
  texture.Resize(job.view.width, job.view.height, FLinearColor(0, 0, 0, 1));
  if (!texture.AllocationError().empty())
    throw std::runtime_error(texture.AllocationError());
  std::vector<FRenderOutput> outputs{{ESceneCaptureKind::Scene, &texture, nullptr}};
  FPostProcessPass post_process(job.view);
  post_process.Add(ESceneCaptureKind::Scene, &texture, job.effects);
  post_process.AddDepthOutput(outputs, *job.scene.snapshot);
  if (Stopping())
    return nullptr;
  RenderView(job.scene.snapshot, job.view, job.scene.lighting, outputs, &pool_);
  if (Stopping())
    return nullptr;
  post_process.Apply(&pool_);
  if (Stopping())
    return nullptr;
  auto frame = std::make_shared<FFrame>();
  frame->sequence = sequence;
  frame->view = job.view;
  CopyTextureBytes(texture, frame->pixels);
  return frame;
}

}  // namespace engine
