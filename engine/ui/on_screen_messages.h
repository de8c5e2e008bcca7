#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/color.h"
#include "engine/core/vector.h"

namespace engine {

struct FOnScreenMessage {
  uint64_t key = 0;
  std::string text;
  FColor color;
  float time_to_display = 0;  // seconds left
  FVector2D text_scale{1, 1};
};

// The on-screen debug message board: lines keyed by id, each replaced by a later line with the
// same key (key -1 always adds), dropped when its time runs out. Kept in memory and echoed to
// the standard output stream as "[screen] text" when a line is added or its text changes, never
// for a repeat of the text it shows. Safe from any thread.
class FOnScreenMessages {
 public:
  static constexpr uint64_t kAlwaysAdd = static_cast<uint64_t>(-1);

  void Add(uint64_t key, float time_to_display, const FColor& color, const std::string& text,
           bool newer_on_top = true, const FVector2D& text_scale = {1, 1});
  void Clear();
  // Ages every line by the frame time and drops those that ran out.
  void Tick(float delta_seconds);
  // Top to bottom.
  std::vector<FOnScreenMessage> Snapshot() const;
  // The line with the key, if shown.
  bool Find(uint64_t key, FOnScreenMessage& out) const;
  void SetEcho(bool echo);

 private:
  mutable std::mutex mutex_;
  std::vector<FOnScreenMessage> lines_;
  bool echo_ = true;
};

}  // namespace engine
