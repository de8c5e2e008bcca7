#include "engine/ui/on_screen_messages.h"

#include <algorithm>
#include <iostream>

namespace engine {

void FOnScreenMessages::Add(uint64_t key, float time_to_display, const FColor& color,
                            const std::string& text, bool newer_on_top,
                            const FVector2D& text_scale) {
  FOnScreenMessage line{key, text, color, time_to_display, text_scale};
  std::lock_guard<std::mutex> lock(mutex_);
  if (key != kAlwaysAdd) {
    auto it = std::find_if(lines_.begin(), lines_.end(), [key](const FOnScreenMessage& m) {
      return m.key == key;
    });
    if (it != lines_.end()) {
      // Status lines are re-posted every frame; the console hears of a change only.
      if (echo_ && it->text != text)
        std::cout << "[screen] " << text << std::endl;
      *it = line;
      return;
    }
  }
  if (echo_)
    std::cout << "[screen] " << text << std::endl;
  if (newer_on_top) {
    lines_.insert(lines_.begin(), line);
  } else {
    lines_.push_back(line);
  }
}

void FOnScreenMessages::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void FOnScreenMessages::Tick(float delta_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& line : lines_) line.time_to_display -= delta_seconds;
  lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                              [](const FOnScreenMessage& m) {
                                return m.time_to_display <= 0;
                              }),
               lines_.end());
}

std::vector<FOnScreenMessage> FOnScreenMessages::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool FOnScreenMessages::Find(uint64_t key, FOnScreenMessage& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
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
}

}  // namespace engine
