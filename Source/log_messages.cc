/*
 * Puts short coloured messages on the engine's on-screen board and opens modal dialogs. Both text
 * functions meet in showOnBoard, which drops the message while the hidden flag is set, then turns
 * the prefix into a board key, and finally needs a running engine to draw it. The flag and the key
 * table are shared by the whole process, the first as an atomic and the second under a lock, since
 * callers may be on different threads.
 */
#include "Source/log_messages.h"

#include <atomic>
#include <map>
#include <mutex>

#include "engine/core/strings.h"
#include "engine/runtime/engine.h"

namespace qalt {

namespace {

std::atomic<bool> messages_hidden{false};

// Board keys by prefix, handed out from 1 in order of first use and kept for the process.
// Messages come from every thread (the log bridge), hence the lock.
class PrefixKeys {
 public:
  uint64_t keyOf(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new prefix is inserted with the value 0, which therefore means "no key yet" and is never
    // handed out. If "Speed: " comes first it gets 1, "speed: " finds the same entry, and the next
    // new prefix gets 2.
    uint64_t& key = keys_[prefix];
    if (key == 0) {
      key = next_key_++;
    }
    return key;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, uint64_t, engine::CaseInsensitiveLess> keys_;
  uint64_t next_key_ = 1;
};

PrefixKeys& prefixKeys() {
  // Built on the first call, which the language makes safe when several threads arrive together.
  static PrefixKeys keys;
  return keys;
}

}  // namespace

engine::FColor logMessageColor(LogDebugLevel level) {
  switch (level) {
    case LogDebugLevel::Informational:
      return engine::FColor(147, 231, 237, 255);
    case LogDebugLevel::Success:
      return engine::FColor(156, 237, 147, 255);
    case LogDebugLevel::Failure:
      return engine::FColor(237, 147, 168, 255);
    case LogDebugLevel::Unimportant:
      return engine::FColor(237, 228, 147, 255);
  }
  return engine::FColor(0, 0, 0, 255);
}

namespace {

void showOnBoard(const std::string& prefix, const std::string& suffix, LogDebugLevel level,
                 float persist_seconds, bool echo) {
  if (messages_hidden) {
    return;
  }
  const uint64_t key = prefixKeys().keyOf(prefix);
  if (engine::GEngine == nullptr) {
    return;
  }
  if (echo) {
    engine::GEngine->AddOnScreenDebugMessage(key, persist_seconds, logMessageColor(level),
                                             prefix + suffix, /*newer_on_top=*/true, {1, 1});
  } else {
    engine::GEngine->OnScreenMessages().AddEchoed(key, persist_seconds, logMessageColor(level),
                                                  prefix + suffix);
  }
}

}  // namespace

void logMessageText(const std::string& prefix, const std::string& suffix, LogDebugLevel level,
                    float persist_seconds) {
  showOnBoard(prefix, suffix, level, persist_seconds, true);
}

void showLoggedMessageText(const std::string& prefix, const std::string& suffix,
                           LogDebugLevel level, float persist_seconds) {
  showOnBoard(prefix, suffix, level, persist_seconds, false);
}

void setLogMessagesVisibility(bool visible) {
  // The flag changes before the board is cleared; the other way round, another thread's message
  // could land in between and stay. Showing again brings no cleared line back.
  messages_hidden = !visible;
  if (!visible && engine::GEngine != nullptr) {
    engine::GEngine->ClearOnScreenDebugMessages();
  }
}

engine::EAppReturnType::Type showMessageDialog(engine::EAppMsgType::Type type,
                                               const std::string& message,
                                               const std::string& title) {
  return engine::FMessageDialog::Open(type, message, title);
}

}  // namespace qalt
