#include "engine/input/terminal_keyboard.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace engine {
namespace {

// The one terminal switched to raw mode and its attributes before; read by signal handlers,
// so the descriptor is a lock-free atomic written after the attributes.
termios g_saved_attrs;
std::atomic<int> g_saved_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in signal handlers");
// Set once the terminal was given back, so that raw mode is not taken again for the rest of
// the run.
std::atomic<bool> g_given_back{false};
static_assert(std::atomic<bool>::is_always_lock_free, "written in signal handlers");

// Fatal signals that would otherwise leave the terminal raw; handlers the program installed
// itself (SIGINT, SIGTERM end the run cleanly) are left alone.
constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGHUP, SIGILL, SIGQUIT, SIGSEGV};

void RestoreAndDie(int signum) {
  RestoreTerminalMode();
  // The handler was reset on entry: the signal now does what it would have done.
  raise(signum);
}

void RestoreAtExit() {
  RestoreTerminalMode();
}

void InstallRestoreHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(RestoreAtExit);
    for (int signum : kFatalSignals) {
      struct sigaction current {};
      if (sigaction(signum, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
          (current.sa_flags & SA_SIGINFO) != 0)
        continue;
      struct sigaction restore {};
      restore.sa_handler = RestoreAndDie;
      sigemptyset(&restore.sa_mask);
      restore.sa_flags = SA_RESETHAND | SA_NODEFER;
      sigaction(signum, &restore, nullptr);
    }
  });
}

std::chrono::steady_clock::time_point SteadyNow() {
  return std::chrono::steady_clock::now();
}

}  // namespace

void RestoreTerminalMode() noexcept {
  const int fd = g_saved_fd.load();
  if (fd < 0)
    return;
  g_given_back = true;
  // The code a signal interrupted may be about to read errno.
  const int interrupted_errno = errno;
  // A process moved to the background would be stopped by SIGTTOU for changing its terminal.
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  tcsetattr(fd, TCSANOW, &g_saved_attrs);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = interrupted_errno;
}

FTerminalKeyboard::FTerminalKeyboard(int fd, Clock clock)
    : fd_(fd), clock_(clock ? std::move(clock) : Clock(SteadyNow)) {}

FTerminalKeyboard::~FTerminalKeyboard() {
  if (raw_) {
    RestoreTerminalMode();
    g_saved_fd = -1;
  }
}

bool FTerminalKeyboard::TakeTerminal() {
  termios attrs{};
  if (raw_ || g_saved_fd.load() >= 0 || tcgetattr(fd_, &attrs) != 0)
    return false;
  g_saved_attrs = attrs;
  g_given_back = false;
  g_saved_fd = fd_;
  InstallRestoreHooks();
  // Keys one by one and unechoed; Control-C still interrupts and output keeps its line ends.
  attrs.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  attrs.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  attrs.c_cc[VMIN] = 0;
  attrs.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &attrs) != 0) {
    g_saved_fd = -1;
    return false;
  }
  raw_attrs_ = attrs;
  raw_ = true;
  return true;
}

void FTerminalKeyboard::KeepRawMode() {
  // A shell puts its terminal back in line mode when the process is stopped (Control-Z); once
  // it runs in the foreground again, keys are read one by one again.
  termios now{};
  if (raw_ && !g_given_back.load() && tcgetattr(fd_, &now) == 0 && (now.c_lflag & ICANON) != 0)
    tcsetattr(fd_, TCSANOW, &raw_attrs_);
}

bool FTerminalKeyboard::MayRead() const {
  // Reading the terminal from the background would stop the process (SIGTTIN). A descriptor
  // that is no controlling terminal has no foreground.
  const pid_t foreground = tcgetpgrp(fd_);
  return foreground < 0 || foreground == getpgrp();
}

void FTerminalKeyboard::Poll(std::vector<FKeyEvent>& events) {
  if (closed_)
    return;
  const auto now = clock_();
  std::vector<FKeyStroke> strokes;
  bool read_any = false;
  if (MayRead())
    KeepRawMode();
  while (MayRead()) {
    pollfd ready{fd_, POLLIN, 0};
    const int n = poll(&ready, 1, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    if ((ready.revents & POLLIN) == 0) {
      closed_ = true;  // hung up
      break;
    }
    char bytes[256];
    const ssize_t count = read(fd_, bytes, sizeof(bytes));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 && errno == EAGAIN)
      break;
    if (count <= 0) {
      closed_ = true;  // the end of the input
      break;
    }
    decoder_.Feed(bytes, static_cast<size_t>(count), strokes);
    read_any = true;
  }
  if (read_any)
    pending_since_ = now;
  else if (decoder_.HasPending() && now - pending_since_ >= kEscapeWait)
    decoder_.Flush(strokes);
  for (const FKeyStroke& stroke : strokes) Press(stroke, now, events);
  if (closed_) {
    ReleaseAll(events);
    return;
  }
  for (auto it = held_.begin(); it != held_.end();) {
    const auto hold = it->second.repeated ? kRepeatHold : kFirstHold;
    if (now - it->second.last_stroke >= hold) {
      events.push_back({it->first, false});
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

void FTerminalKeyboard::Press(const FKeyStroke& stroke, std::chrono::steady_clock::time_point now,
                              std::vector<FKeyEvent>& events) {
  const std::vector<std::string> keys = stroke.Keys();
  for (auto it = held_.begin(); it != held_.end();) {
    if (std::find(keys.begin(), keys.end(), it->first) == keys.end()) {
      events.push_back({it->first, false});
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& key : keys) {
    auto [it, first] = held_.try_emplace(key, Held{now, false});
    if (first) {
      events.push_back({key, true});
    } else {
      it->second.last_stroke = now;
      it->second.repeated = true;
    }
  }
}

void FTerminalKeyboard::ReleaseAll(std::vector<FKeyEvent>& events) {
  for (const auto& [key, held] : held_) events.push_back({key, false});
  held_.clear();
}

std::unique_ptr<FTerminalKeyboard> OpenTerminalKeyboard(int fd) {
  if (!isatty(fd))
    return nullptr;
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground >= 0 && foreground != getpgrp())
    return nullptr;
  auto keyboard = std::make_unique<FTerminalKeyboard>(fd);
  return keyboard->TakeTerminal() ? std::move(keyboard) : nullptr;
}

}  // namespace engine
