#include "engine/input/terminal_keyboard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/input/keyboard_feed.h"
#include "engine/input/player_input.h"
#include "engine/input/terminal_key_decoder.h"

namespace engine {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

FKeyStroke Key(const std::string& key, bool shift = false, bool control = false, bool alt = false) {
  FKeyStroke stroke;
  stroke.key = key;
  stroke.shift = shift;
  stroke.control = control;
  stroke.alt = alt;
  return stroke;
}

std::string Describe(const std::vector<FKeyStroke>& strokes) {
  std::string text;
  for (const FKeyStroke& s : strokes) {
    for (const std::string& key : s.Keys()) text += key + "+";
    text += " ";
  }
  return text;
}

std::vector<FKeyStroke> Decode(const std::string& bytes) {
  FTerminalKeyDecoder decoder;
  std::vector<FKeyStroke> strokes;
  decoder.Feed(bytes.data(), bytes.size(), strokes);
  return strokes;
}

TEST(TerminalKeyDecoder, DecodesWhatTerminalsSendForEachKey) {
  struct Case {
    const char* bytes;
    FKeyStroke stroke;
  };
  const Case cases[] = {
      // Letters, digits and the keys the simulator binds.
      {"w", Key("W")},
      {"W", Key("W", true)},
      {"0", Key("Zero")},
      {"3", Key("Three")},
      {"#", Key("Three", true)},
      {" ", Key("SpaceBar")},
      {"\\", Key("Backslash")},
      {"/", Key("Slash")},
      {"?", Key("Slash", true)},
      {"-", Key("Hyphen")},
      {";", Key("Semicolon")},
      {"\x7f", Key("BackSpace")},
      {"\x08", Key("BackSpace")},
      {"\r", Key("Enter")},
      {"\t", Key("Tab")},
      {"\x01", Key("A", false, true)},
      {"\x13", Key("S", false, true)},
      // Cursor keys in normal and application mode, with xterm's modifiers.
      {"\x1b[A", Key("Up")},
      {"\x1b[B", Key("Down")},
      {"\x1b[C", Key("Right")},
      {"\x1b[D", Key("Left")},
      {"\x1bOA", Key("Up")},
      {"\x1bOD", Key("Left")},
      {"\x1b[1;2A", Key("Up", true)},
      {"\x1b[1;5D", Key("Left", false, true)},
      {"\x1b[1;3B", Key("Down", false, false, true)},
      {"\x1b[1;6C", Key("Right", true, true)},
      // Page, home and end keys, the VT220 and xterm forms.
      {"\x1b[5~", Key("PageUp")},
      {"\x1b[6~", Key("PageDown")},
      {"\x1b[5;2~", Key("PageUp", true)},
      {"\x1b[H", Key("Home")},
      {"\x1b[1~", Key("Home")},
      {"\x1b[F", Key("End")},
      {"\x1bOF", Key("End")},
      {"\x1b[4~", Key("End")},
      {"\x1b[8~", Key("End")},
      {"\x1b[2~", Key("Insert")},
      {"\x1b[3~", Key("Delete")},
      // Function keys: SS3, VT220 and the Linux console.
      {"\x1bOP", Key("F1")},
      {"\x1b[11~", Key("F1")},
      {"\x1b[[A", Key("F1")},
      {"\x1b[[E", Key("F5")},
      {"\x1b[1;2P", Key("F1", true)},
      {"\x1b[15~", Key("F5")},
      {"\x1b[24~", Key("F12")},
      // Alt as a leading escape; shift-tab.
      {"\x1bm", Key("M", false, false, true)},
      {"\x1b[Z", Key("Tab", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const std::vector<FKeyStroke> strokes = Decode(c.bytes);
    ASSERT_EQ(strokes.size(), 1u) << Describe(strokes);
    EXPECT_TRUE(strokes[0] == c.stroke) << Describe(strokes);
  }
}

TEST(TerminalKeyDecoder, RunsOfBytesSplitSequencesAndStrangers) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    bool flush;
    std::vector<FKeyStroke> strokes;
  };
  const std::vector<Case> cases = {
      {"several keys in one read", {"ab\x1b[Ac"}, false, {Key("A"), Key("B"), Key("Up"), Key("C")}},
      {"a sequence cut between reads", {"\x1b", "[", "1;2", "A"}, false, {Key("Up", true)}},
      {"an unknown sequence is dropped whole",
       {"\x1b[99~x\x1b[200~y"},
       false,
       {Key("X"), Key("Y")}},
      {"an unknown SS3 final", {"\x1bOzq"}, false, {Key("Q")}},
      {"a lone escape once flushed", {"\x1b"}, true, {Key("Escape")}},
      {"an escape before a sequence", {"\x1b\x1b[B"}, false, {Key("Escape"), Key("Down")}},
      {"a cut sequence flushed is dropped", {"\x1b[1;"}, true, {}},
      {"bytes of a UTF-8 character", {"\xc3\xa9z"}, false, {Key("Z")}},
      {"a runaway parameter list", {"\x1b[" + std::string(40, '1') + "~k"}, false, {Key("K")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FTerminalKeyDecoder decoder;
    std::vector<FKeyStroke> strokes;
    for (const std::string& chunk : c.chunks) decoder.Feed(chunk.data(), chunk.size(), strokes);
    if (c.flush) {
      EXPECT_TRUE(decoder.HasPending());
      decoder.Flush(strokes);
    }
    EXPECT_FALSE(decoder.HasPending());
    ASSERT_EQ(strokes.size(), c.strokes.size()) << Describe(strokes);
    for (size_t i = 0; i < strokes.size(); ++i)
      EXPECT_TRUE(strokes[i] == c.strokes[i]) << i << ": " << Describe(strokes);
  }
}

TEST(TerminalKeyDecoder, AStrokeHoldsItsModifiersBeforeTheKey) {
  EXPECT_THAT(Key("Up", true, true, true).Keys(),
              ::testing::ElementsAre("LeftShift", "LeftControl", "LeftAlt", "Up"));
  EXPECT_THAT(Key("F1").Keys(), ::testing::ElementsAre("F1"));
}

// A terminal played through a pipe, with a clock the test moves.
class TerminalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    keyboard_ = std::make_unique<FTerminalKeyboard>(fds_[0], [this] {
      return now_;
    });
  }
  void TearDown() override {
    keyboard_.reset();
    close(fds_[0]);
    if (fds_[1] >= 0)
      close(fds_[1]);
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The key changes of one poll at the current time, as "+Key" and "-Key".
  std::vector<std::string> Poll() {
    std::vector<FKeyEvent> events;
    keyboard_->Poll(events);
    std::vector<std::string> out;
    for (const FKeyEvent& e : events) out.push_back((e.pressed ? "+" : "-") + e.key);
    return out;
  }
  void Advance(milliseconds by) { now_ += by; }

  int fds_[2] = {-1, -1};
  Time now_ = Time() + std::chrono::hours(1);
  std::unique_ptr<FTerminalKeyboard> keyboard_;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(TerminalKeyboardTest, AStrokeIsHeldUntilItsFirstHoldEnds) {
  Type("w");
  EXPECT_THAT(Poll(), ElementsAre("+W"));
  Advance(FTerminalKeyboard::kFirstHold - milliseconds(1));
  EXPECT_THAT(Poll(), IsEmpty());
  Advance(milliseconds(1));
  EXPECT_THAT(Poll(), ElementsAre("-W"));
  EXPECT_THAT(Poll(), IsEmpty());
}

TEST_F(TerminalKeyboardTest, AutoRepeatKeepsTheKeyDownThenTheShortHoldEndsIt) {
  Type("\x1b[A");
  EXPECT_THAT(Poll(), ElementsAre("+Up"));
  // The terminal's repeat delay, then its repeats: one key held throughout.
  Advance(milliseconds(450));
  Type("\x1b[A");
  EXPECT_THAT(Poll(), IsEmpty());
  for (int i = 0; i < 10; ++i) {
    Advance(milliseconds(40));
    Type("\x1b[A");
    EXPECT_THAT(Poll(), IsEmpty()) << i;
  }
  Advance(FTerminalKeyboard::kRepeatHold - milliseconds(1));
  EXPECT_THAT(Poll(), IsEmpty());
  Advance(milliseconds(1));
  EXPECT_THAT(Poll(), ElementsAre("-Up"));
}

TEST_F(TerminalKeyboardTest, AnotherKeyReleasesTheHeldOneAtOnce) {
  Type("\x1b[A");
  EXPECT_THAT(Poll(), ElementsAre("+Up"));
  Advance(milliseconds(10));
  Type(" ");
  EXPECT_THAT(Poll(), ElementsAre("-Up", "+SpaceBar"));
  // Modifiers come and go with their key; one kept from stroke to stroke stays down.
  Advance(milliseconds(10));
  Type("\x1b[1;2A");
  EXPECT_THAT(Poll(), ElementsAre("-SpaceBar", "+LeftShift", "+Up"));
  Advance(milliseconds(10));
  Type("\x1b[1;2B");
  EXPECT_THAT(Poll(), ElementsAre("-Up", "+Down"));
  Advance(milliseconds(10));
  Type("\x1b[B");
  EXPECT_THAT(Poll(), ElementsAre("-LeftShift"));
}

TEST_F(TerminalKeyboardTest, AHoldNeverEndsInThePollThatPressed) {
  // However late the poll comes after the bytes were typed, the key is seen down once.
  Type("m");
  Advance(std::chrono::seconds(5));
  EXPECT_THAT(Poll(), ElementsAre("+M"));
  Advance(FTerminalKeyboard::kFirstHold);
  EXPECT_THAT(Poll(), ElementsAre("-M"));
}

TEST_F(TerminalKeyboardTest, ALoneEscapeWaitsForTheRestOfASequence) {
  Type("\x1b");
  EXPECT_THAT(Poll(), IsEmpty());
  Advance(FTerminalKeyboard::kEscapeWait - milliseconds(1));
  EXPECT_THAT(Poll(), IsEmpty());
  Advance(milliseconds(1));
  EXPECT_THAT(Poll(), ElementsAre("+Escape"));
  // The rest of a sequence in time makes it one key.
  Advance(FTerminalKeyboard::kFirstHold);
  EXPECT_THAT(Poll(), ElementsAre("-Escape"));
  Type("\x1b");
  EXPECT_THAT(Poll(), IsEmpty());
  Advance(milliseconds(5));
  Type("[6~");
  EXPECT_THAT(Poll(), ElementsAre("+PageDown"));
}

TEST_F(TerminalKeyboardTest, TheEndOfTheInputReleasesEverything) {
  Type("\x01");
  EXPECT_THAT(Poll(), ElementsAre("+LeftControl", "+A"));
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_THAT(Poll(), ::testing::UnorderedElementsAre("-LeftControl", "-A"));
  EXPECT_THAT(Poll(), IsEmpty());
}

// A pseudo-terminal pair: the keyboard's side and the side a user types into.
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave >= 0)
      close(slave);
    if (master >= 0)
      close(master);
  }
  int master = -1;
  int slave = -1;
};

bool SameAttributes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

TEST(TerminalRawMode, TakenForKeysAndGivenBackAsItWas) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal.slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  {
    std::unique_ptr<FTerminalKeyboard> keyboard = OpenTerminalKeyboard(terminal.slave);
    ASSERT_NE(keyboard, nullptr);
    termios raw{};
    ASSERT_EQ(tcgetattr(terminal.slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    // Control-C still interrupts and output keeps its line ends.
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);
    // One terminal at a time: a second keyboard would save the raw attributes as the old ones.
    EXPECT_EQ(OpenTerminalKeyboard(terminal.slave), nullptr);

    // Keys typed into the terminal arrive at once, without a line end.
    ASSERT_EQ(write(terminal.master, "[5~", 4), 4);
    std::vector<FKeyEvent> events;
    for (int i = 0; i < 1000 && events.empty(); ++i) {
      keyboard->Poll(events);
      if (events.empty())
        usleep(1000);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, "PageUp");

    // A signal handler's restore puts the attributes back at once.
    RestoreTerminalMode();
    termios restored{};
    ASSERT_EQ(tcgetattr(terminal.slave, &restored), 0);
    EXPECT_TRUE(SameAttributes(restored, before));
  }
  termios after{};
  ASSERT_EQ(tcgetattr(terminal.slave, &after), 0);
  EXPECT_TRUE(SameAttributes(after, before));
  // With the keyboard gone nothing is restored any more, and the terminal can be taken again.
  RestoreTerminalMode();
  EXPECT_NE(OpenTerminalKeyboard(terminal.slave), nullptr);
}

TEST(TerminalRawMode, TakenAgainAfterAShellResetItButNotOnceGivenBack) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  termios cooked{};
  ASSERT_EQ(tcgetattr(terminal.slave, &cooked), 0);
  std::unique_ptr<FTerminalKeyboard> keyboard = OpenTerminalKeyboard(terminal.slave);
  ASSERT_NE(keyboard, nullptr);
  auto line_mode = [&terminal] {
    termios attrs{};
    EXPECT_EQ(tcgetattr(terminal.slave, &attrs), 0);
    return (attrs.c_lflag & ICANON) != 0;
  };
  std::vector<FKeyEvent> events;
  // What a shell does while the process is stopped.
  ASSERT_EQ(tcsetattr(terminal.slave, TCSANOW, &cooked), 0);
  keyboard->Poll(events);
  EXPECT_FALSE(line_mode());
  // Given back (a signal ends the run): the frames left do not take it again.
  RestoreTerminalMode();
  EXPECT_TRUE(line_mode());
  keyboard->Poll(events);
  EXPECT_TRUE(line_mode());
  EXPECT_TRUE(events.empty());
}

TEST(TerminalRawMode, GivenBackWhenAFatalSignalEndsTheProcess) {
  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal.slave, &before), 0);
  int taken[2], go[2];
  ASSERT_EQ(pipe(taken), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Takes the terminal, says so, waits for the word, then dies of a hang-up.
    std::unique_ptr<FTerminalKeyboard> keyboard = OpenTerminalKeyboard(terminal.slave);
    const char state = keyboard != nullptr ? 'y' : 'n';
    char word = 0;
    if (write(taken[1], &state, 1) != 1 || read(go[0], &word, 1) != 1)
      _exit(3);
    raise(SIGHUP);
    _exit(4);
  }
  char state = 0;
  ASSERT_EQ(read(taken[0], &state, 1), 1);
  termios raw{};
  ASSERT_EQ(tcgetattr(terminal.slave, &raw), 0);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {taken[0], taken[1], go[0], go[1]}) close(fd);
  EXPECT_EQ(state, 'y');
  EXPECT_EQ(raw.c_lflag & ICANON, 0u);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  termios after{};
  ASSERT_EQ(tcgetattr(terminal.slave, &after), 0);
  EXPECT_TRUE(SameAttributes(after, before));
}

TEST(TerminalRawMode, WhatIsNoTerminalIsNoKeyboard) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(OpenTerminalKeyboard(fds[0]), nullptr);
  FTerminalKeyboard keyboard(fds[0]);
  EXPECT_FALSE(keyboard.TakeTerminal());
  close(fds[0]);
  close(fds[1]);
}

// A keyboard that reports what the test queues.
class QueuedKeys : public IKeySource {
 public:
  explicit QueuedKeys(std::vector<FKeyEvent>* queue, bool key_up = true)
      : queue_(queue), key_up_(key_up) {}
  void Poll(std::vector<FKeyEvent>& events) override {
    events.insert(events.end(), queue_->begin(), queue_->end());
    queue_->clear();
  }
  bool ReportsKeyUp() const override { return key_up_; }

 private:
  std::vector<FKeyEvent>* queue_;
  bool key_up_;
};

TEST(KeyboardFeed, AKeyIsDownWhileAnyKeyboardHoldsIt) {
  std::vector<FKeyEvent> terminal, device;
  FKeyboardFeed feed;
  EXPECT_FALSE(feed.HasSources());
  feed.AddSource(std::make_unique<QueuedKeys>(&terminal));
  feed.AddSource(std::make_unique<QueuedKeys>(&device));
  feed.AddSource(nullptr);
  EXPECT_TRUE(feed.HasSources());
  UPlayerInput input;

  struct Step {
    std::vector<FKeyEvent> terminal, device;
    bool up_pressed;
  };
  const Step steps[] = {
      {{{"Up", true}}, {}, true},
      // The other keyboard reports the same key; a repeat of its own state changes nothing.
      {{}, {{"Up", true}, {"Up", true}}, true},
      {{{"Up", false}}, {}, true},
      {{{"Up", false}}, {}, true},
      {{}, {{"up", false}}, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    terminal = steps[i].terminal;
    device = steps[i].device;
    feed.Pump(&input);
    EXPECT_EQ(input.IsPressed("Up"), steps[i].up_pressed) << "step " << i;
  }
  // Without a player the state is still kept: a key released meanwhile does not stick.
  terminal = {{"F", true}};
  feed.Pump(nullptr);
  terminal = {{"F", false}};
  feed.Pump(&input);
  EXPECT_FALSE(input.IsPressed("F"));
  device = {{"F", true}};
  feed.Pump(&input);
  EXPECT_TRUE(input.IsPressed("F"));
}

TEST(KeyboardFeed, AKeyboardsKeyUpEndsATerminalsMadeUpHold) {
  std::vector<FKeyEvent> terminal, device;
  FKeyboardFeed feed;
  feed.AddSource(std::make_unique<QueuedKeys>(&terminal, false));
  feed.AddSource(std::make_unique<QueuedKeys>(&device));
  UPlayerInput input;

  struct Step {
    std::vector<FKeyEvent> terminal, device;
    bool up_pressed;
  };
  const Step steps[] = {
      // One key stroke seen by both; it comes up when the device says so.
      {{{"Up", true}}, {{"Up", true}}, true},
      {{}, {{"Up", false}}, false},
      // The terminal's own release, after its hold, changes nothing any more.
      {{{"Up", false}}, {}, false},
      {{{"Up", true}}, {}, true},
      // The terminal's release alone still ends its hold.
      {{{"Up", false}}, {}, false},
      // A key the device holds stays down through the terminal's release.
      {{{"Up", true}}, {{"Up", true}}, true},
      {{{"Up", false}}, {}, true},
      {{}, {{"Up", false}}, false},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    terminal = steps[i].terminal;
    device = steps[i].device;
    feed.Pump(&input);
    EXPECT_EQ(input.IsPressed("Up"), steps[i].up_pressed) << "step " << i;
  }
}

TEST(KeyboardFeed, MutedGuessesAreIgnoredAndTheirHoldsReleased) {
  std::vector<FKeyEvent> terminal, window;
  FKeyboardFeed feed;
  feed.AddSource(std::make_unique<QueuedKeys>(&terminal, false));
  feed.AddSource(std::make_unique<QueuedKeys>(&window));
  UPlayerInput input;

  struct Step {
    bool muted;
    std::vector<FKeyEvent> terminal, window;
    bool up_pressed, down_pressed;
  };
  const Step steps[] = {
      // A guessed hold, then the window takes the focus: the guess ends at once.
      {false, {{"Up", true}}, {}, true, false},
      {true, {}, {}, false, false},
      // The window's own keys go on; the terminal's strokes are read and dropped.
      {true, {{"Down", true}}, {{"Up", true}}, true, false},
      {true, {{"Down", false}}, {{"Up", false}}, false, false},
      // Without the focus the terminal counts again.
      {false, {{"Down", true}}, {}, false, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    feed.SetGuessesMuted(steps[i].muted);
    terminal = steps[i].terminal;
    window = steps[i].window;
    feed.Pump(&input);
    EXPECT_EQ(input.IsPressed("Up"), steps[i].up_pressed) << "step " << i;
    EXPECT_EQ(input.IsPressed("Down"), steps[i].down_pressed) << "step " << i;
  }
}

}  // namespace
}  // namespace engine
