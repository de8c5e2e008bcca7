#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/loop_item_wait.h"

namespace engine {

// Which rows of a pass's images are final, so that work on the first rows drawn (a PNG's filters
// and bands) can go on while the pass draws the rest. The pass marks them; the work, run in the
// same loop after the pass's items, waits for the rows it reads. Any thread.
class FDrawnRows {
 public:
  explicit FDrawnRows(int32_t height)
      : height_(std::max<int32_t>(height, 0)),
        final_(new std::atomic<bool>[static_cast<size_t>(height_)]) {
    for (int32_t y = 0; y < height_; ++y) final_[y].store(false, std::memory_order_relaxed);
  }

  int32_t height() const { return height_; }

  // Rows [first, end) are final: every image's pixels there are written and visible.
  void MarkFinal(int32_t first, int32_t end) {
    for (int32_t y = std::max(first, 0); y < std::min(end, height_); ++y)
      final_[y].store(true, std::memory_order_release);
  }
  // Every row is final (nothing more is drawn, or the draw ended in an error).
  void MarkAllFinal() { all_.store(true, std::memory_order_release); }

  bool AreFinal(int32_t first, int32_t end) const {
    if (all_.load(std::memory_order_acquire))
      return true;
    for (int32_t y = std::max(first, 0); y < std::min(end, height_); ++y) {
      if (!final_[y].load(std::memory_order_acquire))
        return false;
    }
    return true;
  }

  // Returns once rows [first, end) are final, spinning briefly before it yields. Only for an
  // item of a loop whose items that mark those rows are all handed out before it.
  void WaitFor(int32_t first, int32_t end) const {
    WaitForLoopItems([&] {
      return AreFinal(first, end);
    });
  }

 private:
  const int32_t height_;
  std::unique_ptr<std::atomic<bool>[]> final_;
  std::atomic<bool> all_{false};
};

}  // namespace engine
