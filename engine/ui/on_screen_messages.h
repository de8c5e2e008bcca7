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
// the standard output stream as "[screen] text" at the end of each frame (in Tick), with the
// text each line has then: a line that appeared is echoed once, a shown line whose text changed
// is echoed once per change and at most once per echo interval (the text it has when the
// interval has passed), and a text the console already holds for that line is never echoed
// again. A line that flips between texts within a frame is echoed as the frame leaves it, and
// a status line re-posted every frame with new values costs the console one line per interval.
// Safe from any thread.
class FOnScreenMessages {
 public:
  static constexpr uint64_t kAlwaysAdd = static_cast<uint64_t>(-1);
  static constexpr double kEchoIntervalSeconds = 1.0;

  // `now_seconds`: the time the echo interval is measured in; a monotonic wall clock by default.
  explicit FOnScreenMessages(std::function<double()> now_seconds = nullptr);

  void Add(uint64_t key, float time_to_display, const FColor& color, const std::string& text,
           bool newer_on_top = true, const FVector2D& text_scale = {1, 1});
  // As Add, for a text the console already has (a log line printed it): the line counts as
  // echoed with that text, so only a later change of it is echoed.
  void AddEchoed(uint64_t key, float time_to_display, const FColor& color, const std::string& text);
  void Clear();
  // Ages every line by the frame time and drops those that ran out, then echoes what changed
  // (the end of a frame).
  void Tick(float delta_seconds);
  // Echoes every change not echoed yet, the interval notwithstanding: the end of a run.
  void Flush();
  // Top to bottom.
  std::vector<FOnScreenMessage> Snapshot() const;
  // The line with the key, if shown.
  bool Find(uint64_t key, FOnScreenMessage& out) const;
  void SetEcho(bool echo);

 private:
  // What the console last heard of a keyed line.
  struct Echoed {
    bool shown = false;
    std::string text;
    double at = 0;
    bool pending = false;  // has an entry in pending_
  };
  // A line to echo at the end of the frame: a keyed line by its key (its text is read then), a
  // line that always adds with its text.
  struct Pending {
    uint64_t key;
    std::string text;
  };
  // Need mutex_.
  void Insert(const FOnScreenMessage& line, bool newer_on_top);
  // `any_time`: changes held back by the interval are echoed too.
  void EchoPending(bool any_time);

  const std::function<double()> now_seconds_;
  mutable std::mutex mutex_;
  std::vector<FOnScreenMessage> lines_;
  std::map<uint64_t, Echoed> echoed_;
  std::vector<Pending> pending_;  // in the order the changes came
  bool echo_ = true;
};

}  // namespace engine
