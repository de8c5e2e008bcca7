#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/key_source.h"
#include "engine/input/terminal_key_decoder.h"

namespace engine {

// Keys typed at a terminal (or read from any descriptor, for tests). A terminal sends a key
// once when it goes down and then again at its auto-repeat rate while it is held, and never
// says when it comes up, so releases are made here: a key is held for kFirstHold after its
// first stroke (long enough to reach the terminal's auto-repeat), then for kRepeatHold after
// each repeat, and a stroke of another key releases it at once (a terminal repeats only the
// last key pressed). Modifiers sent with a key (shift with a capital or an arrow, control,
// alt) are held and released with it. A hold never ends in the poll that pressed the key, so a
// stroke on its own is seen by at least one frame. At the end of the input every key is
// released.
class FTerminalKeyboard : public IKeySource {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kFirstHold{500};
  static constexpr std::chrono::milliseconds kRepeatHold{100};
  // How long a lone escape waits for the rest of a sequence before it counts as Escape.
  static constexpr std::chrono::milliseconds kEscapeWait{50};

  // Reads `fd` (not owned) without blocking; the clock is the steady clock unless given.
  explicit FTerminalKeyboard(int fd, Clock clock = nullptr);
  // Restores the terminal when this keyboard put it in raw mode.
  ~FTerminalKeyboard() override;
  FTerminalKeyboard(const FTerminalKeyboard&) = delete;
  FTerminalKeyboard& operator=(const FTerminalKeyboard&) = delete;

  // Puts the terminal in raw mode (no line editing, no echo, bytes at once; signals from the
  // keyboard and output processing stay as they were) until it is given back, also when a shell
  // put it back in line mode while the process was stopped. False when `fd` is not a terminal
  // or another keyboard holds a terminal.
  bool TakeTerminal();
  void Poll(std::vector<FKeyEvent>& events) override;
  bool ReportsKeyUp() const override { return false; }

 private:
  struct Held {
    std::chrono::steady_clock::time_point last_stroke;
    bool repeated = false;
  };
  // Whether the process may read the terminal now: not while it runs in the background.
  bool MayRead() const;
  void KeepRawMode();
  void Press(const FKeyStroke& stroke, std::chrono::steady_clock::time_point now,
             std::vector<FKeyEvent>& events);
  void ReleaseAll(std::vector<FKeyEvent>& events);

  int fd_;
  Clock clock_;
  bool raw_ = false;
  termios raw_attrs_{};
  bool closed_ = false;
  FTerminalKeyDecoder decoder_;
  std::chrono::steady_clock::time_point pending_since_;
  std::map<std::string, Held> held_;
};

// The terminal on `fd` as a keyboard, in raw mode, when `fd` is a terminal and the process is
// not a background job of it; nullptr otherwise.
std::unique_ptr<FTerminalKeyboard> OpenTerminalKeyboard(int fd);

// Puts a terminal that a keyboard switched to raw mode back as it was. Safe in a signal handler
// and at any time; does nothing when no terminal was switched. A fatal signal and the end of
// the process restore it on their own.
void RestoreTerminalMode() noexcept;

}  // namespace engine
