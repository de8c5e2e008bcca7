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

FOnScreenMessages::FOnScreenMessages(std::function<double()> now_seconds)
    : now_seconds_(now_seconds ? std::move(now_seconds) : std::function<double()>(SteadySeconds)) {}

void FOnScreenMessages::EchoNow(uint64_t key, const std::string& text, double now) {
  std::cout << "[screen] " << text << std::endl;
  if (key != kAlwaysAdd)
    echoed_[key] = Echoed{text, now, false, std::string()};
}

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
      // Status lines are re-posted every frame; the console hears of a change only, and of
      // changes at most once per interval.
      if (echo_ && it->text != text) {
        const double now = now_seconds_();
        auto echoed = echoed_.find(key);
        if (echoed == echoed_.end() || now - echoed->second.at >= kEchoIntervalSeconds) {
          EchoNow(key, text, now);
        } else {
          echoed->second.held = true;
          echoed->second.held_text = text;
        }
      }
      *it = line;
      return;
    }
  }
  if (echo_)
    EchoNow(key, text, now_seconds_());
  if (newer_on_top) {
    lines_.insert(lines_.begin(), line);
  } else {
    lines_.push_back(line);
  }
}

void FOnScreenMessages::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  echoed_.clear();
}

void FOnScreenMessages::Tick(float delta_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& line : lines_) line.time_to_display -= delta_seconds;
  lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                              [this](const FOnScreenMessage& m) {
                                const bool gone = m.time_to_display <= 0;
                                if (gone)
                                  echoed_.erase(m.key);
                                return gone;
                              }),
               lines_.end());
  if (!echo_)
    return;
  const double now = now_seconds_();
  for (auto& [key, echoed] : echoed_) {
    if (!echoed.held || now - echoed.at < kEchoIntervalSeconds)
      continue;
    echoed.held = false;
    if (echoed.held_text != echoed.text) {
      std::cout << "[screen] " << echoed.held_text << std::endl;
      echoed.text = std::move(echoed.held_text);
      echoed.at = now;
    }
  }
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
