#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qalt {
namespace testing {

// Polls `done` until it holds (true) or five seconds pass (false), for tests that watch a
// thread of the code under test.
inline bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace testing
}  // namespace qalt
