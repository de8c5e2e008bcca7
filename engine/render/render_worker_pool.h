#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace engine {

class WorkerPool;

// The threads the renderer spreads its rays over, one per core; its image conversions and
// encoding use them too.
WorkerPool& RenderWorkerPool();

// Draws that threads other than the game thread run on the render workers between frames (an
// image call drawing a published frame). An uncapped game loop starts its next frame only once
// the draws under way have ended, so that its own frame's work does not take the cores they draw
// on; a draw begun while it waits does not hold it longer. Any thread.
class FOffFrameDraws {
 public:
  static FOffFrameDraws& Get();

  // Held for the length of one such draw.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    uint64_t ticket_;
  };

  // Returns once every draw under way when it was called has ended.
  void WaitForDrawsUnderWay();
  // Threads now in WaitForDrawsUnderWay.
  size_t NumWaiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  uint64_t next_ticket_ = 0;
  std::set<uint64_t> running_;
  size_t waiting_ = 0;
};

}  // namespace engine
