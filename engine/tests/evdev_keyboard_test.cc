/*
 * Checks the keyboard reader that turns Linux input_event records into presses and releases under
 * the engine's key names. The fixture writes raw records into a pipe and gives its read end to the
 * reader, so no real device is needed. A poll takes what has arrived, and the reader carries two
 * things over to the next: which keys are down and the bytes of a record not yet complete. The key
 * name table and the search of a folder for keyboards are tested without the pipe.
 */
#include "engine/input/evdev_keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input.h>

#include "engine/tests/test_content.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(EvdevKeyName, NamesTheKeysTheBindingsUse) {
  struct Case {
    unsigned code;
    const char* name;
  };
  // Several names differ from those of the Linux codes, such as Zero for KEY_0 and Hyphen for
  // KEY_MINUS, so they cannot be derived by dropping the prefix. A code without a name gives an
  // empty string.
  const Case cases[] = {
      {KEY_A, "A"},
      {KEY_Q, "Q"},
      {KEY_M, "M"},
      {KEY_Z, "Z"},
      {KEY_0, "Zero"},
      {KEY_1, "One"},
      {KEY_9, "Nine"},
      {KEY_UP, "Up"},
      {KEY_DOWN, "Down"},
      {KEY_LEFT, "Left"},
      {KEY_RIGHT, "Right"},
      {KEY_PAGEUP, "PageUp"},
      {KEY_PAGEDOWN, "PageDown"},
      {KEY_END, "End"},
      {KEY_SPACE, "SpaceBar"},
      {KEY_BACKSPACE, "BackSpace"},
      {KEY_BACKSLASH, "Backslash"},
      {KEY_SLASH, "Slash"},
      {KEY_MINUS, "Hyphen"},
      {KEY_SEMICOLON, "Semicolon"},
      {KEY_F1, "F1"},
      {KEY_F12, "F12"},
      {KEY_LEFTSHIFT, "LeftShift"},
      {KEY_LEFTCTRL, "LeftControl"},
      {KEY_RIGHTCTRL, "RightControl"},
      {KEY_LEFTALT, "LeftAlt"},
      // Keys the engine has no name for.
      {KEY_VOLUMEUP, ""},
      {BTN_SOUTH, ""},
      {KEY_RESERVED, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EvdevKeyName(c.code), c.name) << c.code;
}

// The timestamp stays zero. For EV_KEY the value is 1 for a press, 0 for a release and 2 for the
// device's own repeat.
input_event Event(uint16_t type, uint16_t code, int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

// A device played through a pipe: the input_event records a keyboard node delivers.
class EvdevKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    keyboard_ = std::make_unique<FEvdevKeyboard>(fds_[0]);
  }
  // The reader goes first, while the pipe is still open. A test that closes the write end itself
  // sets it to -1, so that it is not closed twice; by then the number could belong to another
  // descriptor.
  void TearDown() override {
    keyboard_.reset();
    if (fds_[1] >= 0)
      close(fds_[1]);
  }

  // Writes the records as one run of bytes, leaving off the last `cut` bytes to imitate a short
  // read. `cut` must not exceed the size of the records, or the unsigned subtraction wraps around.
  void Send(const std::vector<input_event>& events, size_t cut = 0) {
    std::string bytes(reinterpret_cast<const char*>(events.data()),
                      events.size() * sizeof(input_event));
    bytes.resize(bytes.size() - cut);
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Gives the events in the order reported, "+Up" for a press and "-Up" for a release.
  std::vector<std::string> Poll() {
    std::vector<FKeyEvent> events;
    keyboard_->Poll(events);
    std::vector<std::string> out;
    for (const FKeyEvent& e : events) out.push_back((e.pressed ? "+" : "-") + e.key);
    return out;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<FEvdevKeyboard> keyboard_;
};

TEST_F(EvdevKeyboardTest, ReportsDownAndUpAndIgnoresTheDevicesRepeat) {
  // The pipe is empty but its write end is open, where a plain blocking read would wait forever;
  // Poll has to return at once.
  EXPECT_THAT(Poll(), IsEmpty());
  Send({Event(EV_MSC, MSC_SCAN, 0x70052), Event(EV_KEY, KEY_UP, 1), Event(EV_SYN, SYN_REPORT, 0),
        Event(EV_KEY, KEY_LEFTSHIFT, 1), Event(EV_SYN, SYN_REPORT, 0)});
  EXPECT_THAT(Poll(), ElementsAre("+Up", "+LeftShift"));
  // Held: the device repeats, the engine sees one key down.
  Send({Event(EV_KEY, KEY_UP, 2), Event(EV_KEY, KEY_UP, 2), Event(EV_SYN, SYN_REPORT, 0)});
  EXPECT_THAT(Poll(), IsEmpty());
  // Keys without an engine name pass by.
  Send({Event(EV_KEY, KEY_VOLUMEUP, 1), Event(EV_KEY, KEY_UP, 0), Event(EV_KEY, KEY_UP, 0),
        Event(EV_KEY, KEY_LEFTSHIFT, 0)});
  // The second release of Up adds nothing, since the key was no longer down.
  EXPECT_THAT(Poll(), ElementsAre("-Up", "-LeftShift"));
}

TEST_F(EvdevKeyboardTest, AnEventCutByAShortReadCompletesOnTheNextPoll) {
  const std::vector<input_event> events = {Event(EV_KEY, KEY_M, 1), Event(EV_KEY, KEY_M, 0)};
  // With records of 24 bytes, as on 64-bit Linux, 43 of the 48 bytes are sent: the first record
  // whole and 19 bytes of the second.
  Send(events, 5);
  EXPECT_THAT(Poll(), ElementsAre("+M"));
  const std::string tail =
      std::string(reinterpret_cast<const char*>(events.data()), 2 * sizeof(input_event))
          .substr(2 * sizeof(input_event) - 5);
  // Only the missing five bytes follow, so the release can be reported only if the reader kept the
  // start of the record from the poll before.
  ASSERT_EQ(write(fds_[1], tail.data(), tail.size()), 5);
  EXPECT_THAT(Poll(), ElementsAre("-M"));
}

TEST_F(EvdevKeyboardTest, ADeviceThatGoesAwayReleasesItsKeys) {
  Send({Event(EV_KEY, KEY_SPACE, 1), Event(EV_KEY, KEY_END, 1)});
  EXPECT_THAT(Poll(), ElementsAre("+SpaceBar", "+End"));
  // With the write end closed, reading gives end of file. Without releases made up for the keys
  // still down, they would stay pressed for good.
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_THAT(Poll(), ::testing::UnorderedElementsAre("-SpaceBar", "-End"));
  // The releases are reported once, not on each poll of the dead device.
  EXPECT_THAT(Poll(), IsEmpty());
}

TEST(EvdevKeyboards, NodesThatAreNoKeyboardsAreLeftOut) {
  testing::TempContent folder;
  // Not event nodes, or event nodes that answer no device query.
  folder.Write("event0", "not a device");
  folder.Write("mouse0", "");
  folder.Write("event1x", "");
  // A regular file can be opened but fails the device query, so a matching name is not enough. A
  // missing folder gives an empty list, not an exception.
  EXPECT_THAT(OpenEvdevKeyboards(folder.Root()), IsEmpty());
  EXPECT_THAT(OpenEvdevKeyboards(folder.Root() + "/missing"), IsEmpty());
}

}  // namespace
}  // namespace engine
