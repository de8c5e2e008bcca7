#pragma once

#include <string>
#include <vector>

namespace engine {

// One change of a keyboard key, by the engine's key name ("A", "Up", "LeftShift", "F1", …).
struct FKeyEvent {
  std::string key;
  bool pressed = false;
};

// A keyboard the engine reads once per frame on the game thread: the terminal the process was
// started from, or an event-interface keyboard. Poll never blocks.
class IKeySource {
 public:
  virtual ~IKeySource() = default;
  // Appends the key changes since the last poll, in the order they happened.
  virtual void Poll(std::vector<FKeyEvent>& events) = 0;
  // Whether its releases are the keys coming up, rather than made up after a hold.
  virtual bool ReportsKeyUp() const { return true; }
};

}  // namespace engine
