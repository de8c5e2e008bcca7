#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace engine {

// One key typed at a terminal: the key's engine name and the modifiers the terminal sent with
// it. A terminal reports letters, digits and punctuation of a US layout, control letters,
// cursor and page keys and F1 to F12; shifted symbols arrive as their unshifted key with shift.
struct FKeyStroke {
  std::string key;
  bool shift = false;
  bool control = false;
  bool alt = false;

  // The engine keys the stroke holds down: "LeftShift", "LeftControl", "LeftAlt" as set, then
  // the key.
  std::vector<std::string> Keys() const;
  bool operator==(const FKeyStroke& other) const;
};

// Turns the bytes a terminal in raw mode sends into key strokes: single bytes, escape
// sequences of the cursor and function keys (CSI, SS3 and the Linux console's forms, with
// xterm's modifier parameter) and Alt as a leading escape. Sequences it does not know are
// dropped whole. A sequence cut at the end of the bytes fed waits for the next bytes.
class FTerminalKeyDecoder {
 public:
  void Feed(const char* data, size_t size, std::vector<FKeyStroke>& strokes);
  // Ends a pending sequence: a lone escape is the Escape key, anything longer is dropped.
  void Flush(std::vector<FKeyStroke>& strokes);
  bool HasPending() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

}  // namespace engine
