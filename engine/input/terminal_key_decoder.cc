#include "engine/input/terminal_key_decoder.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace engine {
namespace {

constexpr char kEscape = '\x1b';
// Longer than any sequence a terminal sends for a key; a longer run is not a key.
constexpr size_t kLongestSequence = 16;

const char* const kDigitNames[] = {"Zero", "One", "Two",   "Three", "Four",
                                   "Five", "Six", "Seven", "Eight", "Nine"};

struct Symbol {
  char text;
  const char* key;
  bool shift;
};

// Punctuation of a US layout; the shifted digits are handled with the digits.
const Symbol kSymbols[] = {
    {' ', "SpaceBar", false},    {'-', "Hyphen", false},      {'_', "Hyphen", true},
    {'=', "Equals", false},      {'+', "Equals", true},       {';', "Semicolon", false},
    {':', "Semicolon", true},    {'/', "Slash", false},       {'?', "Slash", true},
    {'\\', "Backslash", false},  {'|', "Backslash", true},    {',', "Comma", false},
    {'<', "Comma", true},        {'.', "Period", false},      {'>', "Period", true},
    {'[', "LeftBracket", false}, {'{', "LeftBracket", true},  {']', "RightBracket", false},
    {'}', "RightBracket", true}, {'\'', "Apostrophe", false}, {'"', "Apostrophe", true},
    {'`', "Tilde", false},       {'~', "Tilde", true},
};
const char kShiftedDigits[] = ")!@#$%^&*(";

FKeyStroke Stroke(const std::string& key, bool shift = false, bool control = false) {
  FKeyStroke stroke;
  stroke.key = key;
  stroke.shift = shift;
  stroke.control = control;
  return stroke;
}

// The key of one byte outside an escape sequence; none for bytes that are not keys (the bytes
// of a UTF-8 character, for one).
std::optional<FKeyStroke> DecodeByte(unsigned char c) {
  if (c >= 'a' && c <= 'z')
    return Stroke(std::string(1, static_cast<char>(c - 'a' + 'A')));
  if (c >= 'A' && c <= 'Z')
    return Stroke(std::string(1, static_cast<char>(c)), true);
  if (c >= '0' && c <= '9')
    return Stroke(kDigitNames[c - '0']);
  if (const char* shifted = std::strchr(kShiftedDigits, c); shifted != nullptr && c != 0)
    return Stroke(kDigitNames[shifted - kShiftedDigits], true);
  for (const Symbol& symbol : kSymbols) {
    if (symbol.text == static_cast<char>(c))
      return Stroke(symbol.key, symbol.shift);
  }
  switch (c) {
    case '\r':
    case '\n':
      return Stroke("Enter");
    case '\t':
      return Stroke("Tab");
    case 0x08:
    case 0x7f:
      return Stroke("BackSpace");
    case 0x00:
      return Stroke("SpaceBar", false, true);
    case 0x1c:
      return Stroke("Backslash", false, true);
    case 0x1d:
      return Stroke("RightBracket", false, true);
    case 0x1f:
      return Stroke("Hyphen", false, true);
    default:
      break;
  }
  // Control with a letter: 0x01 is Control-A.
  if (c >= 0x01 && c <= 0x1a)
    return Stroke(std::string(1, static_cast<char>(c - 1 + 'A')), false, true);
  return std::nullopt;
}

// xterm's modifier parameter: 1 + (shift 1, alt 2, control 4).
void ApplyModifier(int parameter, FKeyStroke& stroke) {
  if (parameter < 2)
    return;
  const int bits = parameter - 1;
  stroke.shift = (bits & 1) != 0;
  stroke.alt = (bits & 2) != 0;
  stroke.control = (bits & 4) != 0;
}

// The key of a final letter of CSI or SS3: cursor keys, Home, End, F1 to F4.
const char* LetterKey(char final_byte) {
  switch (final_byte) {
    case 'A':
      return "Up";
    case 'B':
      return "Down";
    case 'C':
      return "Right";
    case 'D':
      return "Left";
    case 'H':
      return "Home";
    case 'F':
      return "End";
    case 'P':
      return "F1";
    case 'Q':
      return "F2";
    case 'R':
      return "F3";
    case 'S':
      return "F4";
    default:
      return nullptr;
  }
}

// The key of "CSI number ~" (the VT220 forms).
const char* TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return "Home";
    case 2:
      return "Insert";
    case 3:
      return "Delete";
    case 4:
    case 8:
      return "End";
    case 5:
      return "PageUp";
    case 6:
      return "PageDown";
    case 11:
      return "F1";
    case 12:
      return "F2";
    case 13:
      return "F3";
    case 14:
      return "F4";
    case 15:
      return "F5";
    case 17:
      return "F6";
    case 18:
      return "F7";
    case 19:
      return "F8";
    case 20:
      return "F9";
    case 21:
      return "F10";
    case 23:
      return "F11";
    case 24:
      return "F12";
    default:
      return nullptr;
  }
}

// The numbers of a parameter text "1;5": empty fields are 0.
std::vector<int> Parameters(const std::string& text) {
  std::vector<int> numbers;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    numbers.push_back(std::atoi(text.substr(start, end - start).c_str()));
    if (end == std::string::npos)
      return numbers;
    start = end + 1;
  }
}

std::optional<FKeyStroke> DecodeCsi(const std::string& parameters, char final_byte) {
  const std::vector<int> numbers = Parameters(parameters);
  if (final_byte == 'Z')
    return Stroke("Tab", true);
  const char* key = final_byte == '~' ? TildeKey(numbers[0]) : LetterKey(final_byte);
  if (key == nullptr)
    return std::nullopt;
  FKeyStroke stroke = Stroke(key);
  if (numbers.size() > 1)
    ApplyModifier(numbers[1], stroke);
  return stroke;
}

enum class Scan { kStroke, kDropped, kIncomplete };

// Reads the escape sequence at `at` (which holds the escape byte); sets `length` to its bytes.
Scan ScanEscape(const std::string& bytes, size_t at, size_t& length,
                std::optional<FKeyStroke>& stroke) {
  const size_t available = bytes.size() - at;
  if (available < 2)
    return Scan::kIncomplete;
  const char kind = bytes[at + 1];
  if (kind == '[' || kind == 'O') {
    // The Linux console's F1 to F5: ESC [ [ A … ESC [ [ E.
    if (kind == '[' && available >= 3 && bytes[at + 2] == '[') {
      if (available < 4)
        return Scan::kIncomplete;
      length = 4;
      const char letter = bytes[at + 3];
      if (letter >= 'A' && letter <= 'E') {
        stroke = Stroke("F" + std::to_string(letter - 'A' + 1));
        return Scan::kStroke;
      }
      return Scan::kDropped;
    }
    // Parameter bytes, then one final byte.
    size_t end = at + 2;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
           static_cast<unsigned char>(bytes[end]) <= 0x3f)
      ++end;
    if (end == bytes.size()) {
      // Waiting is bounded: a run of parameters that long is no key, and goes.
      if (end - at <= kLongestSequence)
        return Scan::kIncomplete;
      length = end - at;
      return Scan::kDropped;
    }
    length = end - at + 1;
    if (length > kLongestSequence)
      return Scan::kDropped;
    const std::string parameters = bytes.substr(at + 2, end - at - 2);
    const char final_byte = bytes[end];
    if (kind == '[') {
      stroke = DecodeCsi(parameters, final_byte);
    } else if (const char* key = LetterKey(final_byte)) {
      // SS3, with a modifier digit in some terminals' forms ("ESC O 5 A").
      stroke = Stroke(key);
      if (!parameters.empty())
        ApplyModifier(std::atoi(parameters.c_str()), *stroke);
    }
    return stroke ? Scan::kStroke : Scan::kDropped;
  }
  if (kind == kEscape) {
    // An escape before another escape stands alone.
    length = 1;
    stroke = Stroke("Escape");
    return Scan::kStroke;
  }
  // Alt with a key.
  length = 2;
  stroke = DecodeByte(static_cast<unsigned char>(kind));
  if (!stroke)
    return Scan::kDropped;
  stroke->alt = true;
  return Scan::kStroke;
}

}  // namespace

std::vector<std::string> FKeyStroke::Keys() const {
  std::vector<std::string> keys;
  if (shift)
    keys.push_back("LeftShift");
  if (control)
    keys.push_back("LeftControl");
  if (alt)
    keys.push_back("LeftAlt");
  keys.push_back(key);
  return keys;
}

bool FKeyStroke::operator==(const FKeyStroke& other) const {
  return key == other.key && shift == other.shift && control == other.control && alt == other.alt;
}

void FTerminalKeyDecoder::Feed(const char* data, size_t size, std::vector<FKeyStroke>& strokes) {
  pending_.append(data, size);
  size_t at = 0;
  while (at < pending_.size()) {
    if (pending_[at] != kEscape) {
      if (auto stroke = DecodeByte(static_cast<unsigned char>(pending_[at])))
        strokes.push_back(*stroke);
      ++at;
      continue;
    }
    size_t length = 0;
    std::optional<FKeyStroke> stroke;
    const Scan scan = ScanEscape(pending_, at, length, stroke);
    if (scan == Scan::kIncomplete)
      break;
    if (scan == Scan::kStroke)
      strokes.push_back(*stroke);
    at += length;
  }
  pending_.erase(0, at);
}

void FTerminalKeyDecoder::Flush(std::vector<FKeyStroke>& strokes) {
  if (pending_ == std::string(1, kEscape))
    strokes.push_back(Stroke("Escape"));
  pending_.clear();
}

}  // namespace engine
