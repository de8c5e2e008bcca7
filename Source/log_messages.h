#pragma once

#include <cstdint>
#include <string>

#include "engine/core/color.h"
#include "engine/object/value.h"
#include "engine/ui/message_dialog.h"

namespace qalt {

// Severity of an on-screen line; it picks the line's colour.
enum class LogDebugLevel : uint8_t {
  Informational = 0,
  Success = 1,
  Failure = 2,
  Unimportant = 3,
};

}  // namespace qalt

template <>
struct engine::TEnumTraits<qalt::LogDebugLevel> {
  static constexpr const char* kName = "LogDebugLevel";
};

namespace qalt {

// Shows prefix followed by suffix on the engine's on-screen board for `persist_seconds`.
// Each prefix (letter case ignored) keeps one line: a later message with it replaces the
// earlier one. Never written to the log. Nothing happens while messages are hidden or without a
// running engine. Any thread.
void logMessageText(const std::string& prefix, const std::string& suffix, LogDebugLevel level,
                    float persist_seconds = 60);
// As logMessageText, for a text a log line has already printed: the console gets no second
// copy of it, only of a later change of the line.
void showLoggedMessageText(const std::string& prefix, const std::string& suffix,
                           LogDebugLevel level, float persist_seconds = 60);

// Hiding also clears every line on the board, the simulator's and others'.
void setLogMessagesVisibility(bool visible);

// The line colour of a severity; opaque black for a value that is none of the four.
engine::FColor logMessageColor(LogDebugLevel level);

// A modal dialog with the text and title; returns the button pressed.
engine::EAppReturnType::Type showMessageDialog(engine::EAppMsgType::Type type,
                                               const std::string& message,
                                               const std::string& title);

}  // namespace qalt
