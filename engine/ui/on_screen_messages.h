#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
// the standard output stream as "[screen] text", never for a repeat of the text it shows: a line
// that appears is echoed at once; a shown line whose text changes is echoed at most once per
// echo interval, the latest text when the interval has passed (in Tick), unless it is back to the
// text last echoed. Status lines re-posted every frame with new values (several per vehicle) so
// cost the console one line per interval, not one per frame. Safe from any thread.
class FOnScreenMessages {
 public:
  static constexpr uint64_t kAlwaysAdd = static_cast<uint64_t>(-1);
  static constexpr double kEchoIntervalSeconds = 1.0;

  // `now_seconds`: the time the echo interval is measured in; a monotonic wall clock by default.
  explicit FOnScreenMessages(std::function<double()> now_seconds = nullptr);

  void Add(uint64_t key, float time_to_display, const FColor& color, const std::string& text,
           bool newer_on_top = true, const FVector2D& text_scale = {1, 1});
  void Clear();
  // Ages every line by the frame time and drops those that ran out; echoes changes held back.
  void Tick(float delta_seconds);
  // Top to bottom.
  std::vector<FOnScreenMessage> Snapshot() const;
  // The line with the key, if shown.
  bool Find(uint64_t key, FOnScreenMessage& out) const;
  void SetEcho(bool echo);

 private:
  // What the console last heard of a keyed line, and the change it has not heard of yet.
  struct Echoed {
    std::string text;
    double at = 0;
    bool held = false;
    std::string held_text;
  };
  // Needs mutex_.
  void EchoNow(uint64_t key, const std::string& text, double now);

  const std::function<double()> now_seconds_;
  mutable std::mutex mutex_;
  std::vector<FOnScreenMessage> lines_;
  std::map<uint64_t, Echoed> echoed_;
  bool echo_ = true;
};

}  // namespace engine
