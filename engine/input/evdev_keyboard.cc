/*
 * Turns the key events of Linux event nodes into named presses and releases. OpenEvdevKeyboards
 * picks the nodes that have every letter key and gives each an FEvdevKeyboard, which owns the
 * descriptor. Poll reads what is queued and sends each press or release through Change, which
 * reports only real changes against down_. When the kernel dropped events, Resynchronise compares
 * down_ with the actual key state; when the device goes away, Close releases what was still held.
 * A closed keyboard stays closed, and polling it does nothing.
 */
#include "engine/input/evdev_keyboard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <linux/input.h>

#include "engine/input/evdev_nodes_internal.h"

namespace engine {
namespace {

constexpr size_t kBitsPerLong = sizeof(unsigned long) * 8;
using KeyBits = unsigned long[KEY_MAX / kBitsPerLong + 1];

// Takes the word count as a parameter, so a code past the mask reads as not set.
bool TestBit(const unsigned long* bits, size_t count, unsigned bit) {
  return bit / kBitsPerLong < count && ((bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1UL);
}

// Listed in alphabetical order because EvdevKeyName derives the letter from the position; the
// kernel numbers these keys by keyboard row, so code arithmetic would not work.
const unsigned kLetterCodes[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                 KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                 KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// Runs parallel to kDigitNames, from zero up, whereas the kernel's own numbering puts KEY_0 after
// KEY_9.
const unsigned kDigitCodes[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
const char* const kDigitNames[] = {"Zero", "One", "Two",   "Three", "Four",
                                   "Five", "Six", "Seven", "Eight", "Nine"};

const std::pair<unsigned, const char*> kNamedKeys[] = {
    {KEY_UP, "Up"},
    {KEY_DOWN, "Down"},
    {KEY_LEFT, "Left"},
    {KEY_RIGHT, "Right"},
    {KEY_PAGEUP, "PageUp"},
    {KEY_PAGEDOWN, "PageDown"},
    {KEY_HOME, "Home"},
    {KEY_END, "End"},
    {KEY_INSERT, "Insert"},
    {KEY_DELETE, "Delete"},
    {KEY_SPACE, "SpaceBar"},
    {KEY_ENTER, "Enter"},
    {KEY_TAB, "Tab"},
    {KEY_ESC, "Escape"},
    {KEY_BACKSPACE, "BackSpace"},
    {KEY_MINUS, "Hyphen"},
    {KEY_EQUAL, "Equals"},
    {KEY_SEMICOLON, "Semicolon"},
    {KEY_SLASH, "Slash"},
    {KEY_BACKSLASH, "Backslash"},
    {KEY_COMMA, "Comma"},
    {KEY_DOT, "Period"},
    {KEY_LEFTBRACE, "LeftBracket"},
    {KEY_RIGHTBRACE, "RightBracket"},
    {KEY_APOSTROPHE, "Apostrophe"},
    {KEY_GRAVE, "Tilde"},
    {KEY_LEFTSHIFT, "LeftShift"},
    {KEY_RIGHTSHIFT, "RightShift"},
    {KEY_LEFTCTRL, "LeftControl"},
    {KEY_RIGHTCTRL, "RightControl"},
    {KEY_LEFTALT, "LeftAlt"},
    {KEY_RIGHTALT, "RightAlt"},
    {KEY_F1, "F1"},
    {KEY_F2, "F2"},
    {KEY_F3, "F3"},
    {KEY_F4, "F4"},
    {KEY_F5, "F5"},
    {KEY_F6, "F6"},
    {KEY_F7, "F7"},
    {KEY_F8, "F8"},
    {KEY_F9, "F9"},
    {KEY_F10, "F10"},
    {KEY_F11, "F11"},
    {KEY_F12, "F12"},
};

// Wants all 26 letters, so nodes with just a few keys, such as power buttons or mice, do not count
// as keyboards.
bool IsKeyboard(int fd) {
  unsigned long ev[EV_MAX / kBitsPerLong + 1] = {};
  KeyBits keys = {};
  if (ioctl(fd, EVIOCGBIT(0, sizeof(ev)), ev) < 0 ||
      ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(keys)), keys) < 0 || !TestBit(ev, std::size(ev), EV_KEY))
    return false;
  return std::all_of(std::begin(kLetterCodes), std::end(kLetterCodes), [&keys](unsigned code) {
    return TestBit(keys, std::size(keys), code);
  });
}

}  // namespace

// An empty result means the key has no name here, and Change drops such keys. KEY_C sits at index
// 2 of the letters and gives 'A' + 2, which is "C".
std::string EvdevKeyName(unsigned code) {
  for (size_t i = 0; i < std::size(kLetterCodes); ++i) {
    if (kLetterCodes[i] == code)
      return std::string(1, static_cast<char>('A' + i));
  }
  for (size_t i = 0; i < std::size(kDigitCodes); ++i) {
    if (kDigitCodes[i] == code)
      return kDigitNames[i];
  }
  for (const auto& [key, name] : kNamedKeys) {
    if (key == code)
      return name;
  }
  return std::string();
}

// Takes ownership of the descriptor and makes it non-blocking whatever way it was opened, since
// Poll reads until nothing is left.
FEvdevKeyboard::FEvdevKeyboard(int fd) : fd_(fd) {
  if (fd_ >= 0)
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

FEvdevKeyboard::~FEvdevKeyboard() {
  if (fd_ >= 0)
    close(fd_);
}

void FEvdevKeyboard::Poll(std::vector<FKeyEvent>& events) {
  while (fd_ >= 0) {
    char bytes[64 * sizeof(input_event)];
    const ssize_t count = read(fd_, bytes, sizeof(bytes));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (count <= 0) {
      // Unplugged (ENODEV) or the end of the stream.
      Close(events);
      return;
    }
    // A read may end in the middle of an event, so bytes are collected and only whole events
    // taken. With 24-byte events, 60 bytes give two events and leave 12 for the next read.
    partial_.append(bytes, static_cast<size_t>(count));
    size_t at = 0;
    for (; partial_.size() - at >= sizeof(input_event); at += sizeof(input_event)) {
      input_event event;
      // Copied out because the bytes in the string need not be aligned for an input_event.
      std::memcpy(&event, partial_.data() + at, sizeof(event));
      // Value 2 is the device's auto-repeat of a held key.
      if (event.type == EV_KEY && (event.value == 0 || event.value == 1))
        Change(event.code, event.value == 1, events);
      else if (event.type == EV_SYN && event.code == SYN_DROPPED)
        Resynchronise(events);
    }
    partial_.erase(0, at);
  }
}

void FEvdevKeyboard::Change(unsigned code, bool pressed, std::vector<FKeyEvent>& events) {
  const std::string name = EvdevKeyName(code);
  if (name.empty())
    return;
  // A key not seen before starts as up, so its release without a press reports nothing.
  bool& down = down_[code];
  if (down == pressed)
    return;
  down = pressed;
  events.push_back({name, pressed});
}

void FEvdevKeyboard::Resynchronise(std::vector<FKeyEvent>& events) {
  KeyBits state = {};
  if (ioctl(fd_, EVIOCGKEY(sizeof(state)), state) < 0)
    return;
  // Change only assigns to entries that exist already, so the map does not grow while this loop
  // walks it.
  for (auto& [code, down] : down_) {
    const bool now_down = TestBit(state, std::size(state), code);
    if (now_down != down)
      Change(code, now_down, events);
  }
  // Finds keys pressed among the dropped events that down_ has no entry for yet.
  for (unsigned code = 0; code <= KEY_MAX; ++code) {
    if (TestBit(state, std::size(state), code) && down_.count(code) == 0)
      Change(code, true, events);
  }
}

// Reports a release for each key still down, as the device can no longer send one and the key
// would seem held for good.
void FEvdevKeyboard::Close(std::vector<FKeyEvent>& events) {
  for (auto& [code, down] : down_) {
    if (down)
      events.push_back({EvdevKeyName(code), false});
    down = false;
  }
  close(fd_);
  // Ends the loop in Poll and keeps the destructor from closing the descriptor twice.
  fd_ = -1;
}

std::vector<std::unique_ptr<FEvdevKeyboard>> OpenEvdevKeyboards(const std::string& folder) {
  std::vector<std::unique_ptr<FEvdevKeyboard>> keyboards;
  for (const std::string& path : EventNodesIn(folder)) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Nodes that cannot be opened, for want of permission for instance, are passed over.
    if (fd < 0)
      continue;
    // The new keyboard takes over the descriptor; only a rejected one is closed here.
    if (IsKeyboard(fd))
      keyboards.push_back(std::make_unique<FEvdevKeyboard>(fd));
    else
      close(fd);
  }
  return keyboards;
}

}  // namespace engine
