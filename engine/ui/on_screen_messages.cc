/*
 * Keeps timed lines for the screen and echoes them to standard output. Adding a line puts it in
 * the list and, with echo on, queues its key; the tick then ages the lines, drops expired ones and
 * prints what is queued. For keyed lines the text is looked up at print time and compared with
 * what was last printed, which keeps a rapidly changing line from flooding the output. One mutex
 * guards the lines, the echo records and the queue.
 */
#include "engine/ui/on_screen_messages.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <utility>

namespace engine {

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// An empty function falls back to the steady clock, which doesn't jump when the system time is
// changed.
FOnScreenMessages::FOnScreenMessages(std::function<double()> now_seconds)
    : now_seconds_(now_seconds ? std::move(now_seconds) : std::function<double()>(SteadySeconds)) {}

// The caller must hold the mutex. A known key is overwritten where it stands, renewing its time
// and keeping its position, so the on-top choice matters only for a new line.
void FOnScreenMessages::Insert(const FOnScreenMessage& line, bool newer_on_top) {
  if (line.key != kAlwaysAdd) {
    auto it = std::find_if(lines_.begin(), lines_.end(), [&line](const FOnScreenMessage& m) {
      return m.key == line.key;
    });
    if (it != lines_.end()) {
      *it = line;
      return;
    }
  }
  if (newer_on_top) {
    lines_.insert(lines_.begin(), line);
  } else {
    lines_.push_back(line);
  }
}

void FOnScreenMessages::Add(uint64_t key, float time_to_display, const FColor& color,
                            const std::string& text, bool newer_on_top,
                            const FVector2D& text_scale) {
  std::lock_guard<std::mutex> lock(mutex_);
  Insert(FOnScreenMessage{key, text, color, time_to_display, text_scale}, newer_on_top);
  if (!echo_)
    return;
  // Which text a keyed line ends the frame with is read then; a flip and back is no news.
  if (key == kAlwaysAdd) {
    // Lines without their own key can't be looked up later, so the text is queued with the entry
    // and is printed even if the line has expired by then.
    pending_.push_back(Pending{key, text});
    return;
  }
  Echoed& echoed = echoed_[key];
  // The flag keeps one queue entry per key. If a key is set to "HP 90" and then "HP 80" before the
  // tick, only "HP 80" is printed.
  if (!echoed.pending) {
    echoed.pending = true;
    pending_.push_back(Pending{key, std::string()});
  }
}

void FOnScreenMessages::AddEchoed(uint64_t key, float time_to_display, const FColor& color,
                                  const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Insert(FOnScreenMessage{key, text, color, time_to_display, {1, 1}}, true);
  if (key == kAlwaysAdd)
    return;
  // Marks the text as already printed, so adding the same text again prints nothing, and starts
  // the interval for the next change.
  Echoed& echoed = echoed_[key];
  echoed.shown = true;
  echoed.text = text;
  echoed.at = now_seconds_();
}

void FOnScreenMessages::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  echoed_.clear();
  pending_.clear();
}

void FOnScreenMessages::Tick(float delta_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& line : lines_) line.time_to_display -= delta_seconds;
  // A line that ran out is forgotten: shown again later, it is news again.
  lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                              [this](const FOnScreenMessage& m) {
                                // Expiry runs before the echo, so a keyed line whose time runs out
                                // in this tick is dropped unprinted. Erasing its record also makes
                                // its queue entry lapse below.
                                const bool gone = m.time_to_display <= 0;
                                if (gone && m.key != kAlwaysAdd)
                                  echoed_.erase(m.key);
                                return gone;
                              }),
               lines_.end());
  EchoPending(false);
}

void FOnScreenMessages::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ignores the interval, but a text equal to the last one printed is still skipped.
  EchoPending(true);
}

// The caller must hold the mutex. Each queued entry is printed, dropped or held for a later call.
void FOnScreenMessages::EchoPending(bool any_time) {
  if (pending_.empty())
    return;
  const double now = now_seconds_();
  std::vector<Pending> held;
  for (Pending& entry : pending_) {
    if (entry.key == kAlwaysAdd) {
      std::cout << "[screen] " << entry.text << '\n';
      continue;
    }
    auto line = std::find_if(lines_.begin(), lines_.end(), [&entry](const FOnScreenMessage& m) {
      return m.key == entry.key;
    });
    auto echoed = echoed_.find(entry.key);
    if (line == lines_.end() || echoed == echoed_.end())
      continue;  // gone before the frame ended
    Echoed& known = echoed->second;
    // The text changed and came back, or was set again unchanged. Clearing the flag lets the next
    // add queue the key.
    if (known.shown && line->text == known.text) {
      known.pending = false;
      continue;
    }
    if (known.shown && !any_time && now - known.at < kEchoIntervalSeconds) {
      // The flag stays set while an entry is held, so further adds don't queue it twice; the next
      // attempt reads whatever text the line has then.
      held.push_back(std::move(entry));
      continue;
    }
    std::cout << "[screen] " << line->text << '\n';
    known = Echoed{true, line->text, now, false};
  }
  std::cout.flush();
  pending_ = std::move(held);
}

std::vector<FOnScreenMessage> FOnScreenMessages::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool FOnScreenMessages::Find(uint64_t key, FOnScreenMessage& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Several lines may share kAlwaysAdd; for that key the first in display order is returned.
  for (const auto& line : lines_) {
    if (line.key == key) {
      out = line;
      return true;
    }
  }
  return false;
}

void FOnScreenMessages::SetEcho(bool echo) {
  std::lock_guard<std::mutex> lock(mutex_);
  echo_ = echo;
  if (echo)
    return;
  pending_.clear();
  // The flags must be cleared along with the queue: a key left marked as pending would not be
  // queued again once echo is back on. The last printed texts are kept for comparison.
  for (auto& [key, echoed] : echoed_) echoed.pending = false;
}

}  // namespace engine
