/*
 * Checks the on-screen message lines and the bridge that sends log calls to the engine log, the
 * standard streams or the screen. The message functions take no engine argument, yet their lines
 * show on the board of the engine the fixture holds, and their visibility is a switch that
 * outlasts a single test. The bridge fixture adds a log sink and swaps the buffers of std::cout
 * and std::cerr, so a test can tell where a message went. All of this is state shared by the
 * process, so the tear-down has to put it back.
 */
#include "Source/log_messages.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/engine_log_bridge.h"
#include "Source/tests/screen_texts.h"
#include "engine/core/engine_log.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "engine/ui/on_screen_messages.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::screenTexts;
using ::testing::UnorderedElementsAre;

class LogMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", "{}");
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    // The engine is constructed but not started; the message board is used without any frame
    // having run.
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    setLogMessagesVisibility(true);
  }
  void TearDown() override { setLogMessagesVisibility(true); }

  std::vector<engine::FOnScreenMessage> lines() const {
    return engine_->OnScreenMessages().Snapshot();
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
};

// The third call has the first one's prefix in other letter case, so it takes over that line with
// its own text, colour and time instead of adding a third line. 60 is the display time of a call
// that passes none.
TEST_F(LogMessages, OneLinePerPrefixWhateverItsLetterCase) {
  logMessageText("Collision Count: ", "1", LogDebugLevel::Informational);
  logMessageText("Speed: ", "3 m/s", LogDebugLevel::Success, 5);
  logMessageText("COLLISION count: ", "2", LogDebugLevel::Failure);
  EXPECT_THAT(screenTexts(*engine_), UnorderedElementsAre("COLLISION count: 2", "Speed: 3 m/s"));
  for (const engine::FOnScreenMessage& line : lines()) {
    const bool collision = line.text == "COLLISION count: 2";
    EXPECT_FLOAT_EQ(line.time_to_display, collision ? 60 : 5);
    EXPECT_EQ(line.color,
              logMessageColor(collision ? LogDebugLevel::Failure : LogDebugLevel::Success));
  }
}

TEST(LogMessageColors, BySeverity) {
  struct Case {
    LogDebugLevel level;
    engine::FColor color;
  };
  // The last row casts 7, which is none of the levels named above it, and expects opaque black.
  const Case cases[] = {
      {LogDebugLevel::Informational, {147, 231, 237, 255}},
      {LogDebugLevel::Success, {156, 237, 147, 255}},
      {LogDebugLevel::Failure, {237, 147, 168, 255}},
      {LogDebugLevel::Unimportant, {237, 228, 147, 255}},
      {static_cast<LogDebugLevel>(7), {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logMessageColor(c.level), c.color) << static_cast<int>(c.level);
  }
}

TEST_F(LogMessages, HidingClearsTheBoardAndShowsNothing) {
  // This line is added straight to the engine under its own key. Hiding the messages wipes the
  // whole board, so it goes as well.
  engine_->AddOnScreenDebugMessage(9999, 10, engine::FColor(1, 2, 3), "not ours");
  logMessageText("Mine: ", "1", LogDebugLevel::Informational);
  setLogMessagesVisibility(false);
  EXPECT_THAT(lines(), IsEmpty());
  logMessageText("Hidden: ", "x", LogDebugLevel::Informational);
  EXPECT_THAT(lines(), IsEmpty());
  setLogMessagesVisibility(true);
  logMessageText("Mine: ", "2", LogDebugLevel::Informational);
  // Neither the cleared lines nor the one sent while hidden come back when messages are shown
  // again.
  EXPECT_THAT(screenTexts(*engine_), ElementsAre("Mine: 2"));
}

// The bridge's engine log lines and standard streams, captured. The engine log's own echo stays
// on, so a line that reached the console twice shows in the captured streams.
class EngineLogBridgeTest : public LogMessages {
 protected:
  void SetUp() override {
    LogMessages::SetUp();
    engine::SetLogEcho(true);
    sink_ = engine::AddLogSink([this](const engine::FLogLine& line) {
      // Other engine categories may log during a test; keeping them out lets the tests compare the
      // full list.
      if (line.category == "LogTemp") {
        logged_.push_back(engine::VerbosityName(line.verbosity) + std::string(": ") + line.text);
      }
    });
    // rdbuf returns the buffer it replaces. TearDown must put the old ones back before out_ and
    // err_ are destroyed, or the global streams would write through dangling pointers.
    old_out_ = std::cout.rdbuf(out_.rdbuf());
    old_err_ = std::cerr.rdbuf(err_.rdbuf());
  }
  void TearDown() override {
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
    engine::RemoveLogSink(sink_);
    engine::SetLogEcho(true);
    // One test raises the category's threshold to Warning; without this reset, later tests would
    // lose their Log lines.
    engine::LogTemp.SetVerbosity(engine::ELogVerbosity::Log);
    LogMessages::TearDown();
  }
  void clear() {
    logged_.clear();
    out_.str("");
    err_.str("");
  }

  EngineLogBridge bridge_;
  std::vector<std::string> logged_;
  std::ostringstream out_, err_;

 private:
  int sink_ = 0;
  std::streambuf* old_out_ = nullptr;
  std::streambuf* old_err_ = nullptr;
};

TEST_F(EngineLogBridgeTest, LevelsMapToVerbositiesAndStreams) {
  struct Case {
    int level;
    const char* logged;
    bool to_stderr;
  };
  // -2 is an error and -1 a warning, while other negative levels log as plain Log but still go to
  // stderr. Zero and above go to stdout.
  const Case cases[] = {
      {-2, "Error: m", true}, {-1, "Warning: m", true}, {-3, "Log: m", true},
      {-100, "Log: m", true}, {0, "Log: m", false},     {4, "Log: m", false},
  };
  for (const Case& c : cases) {
    clear();
    bridge_.log(c.level, "m");
    EXPECT_THAT(logged_, ElementsAre(c.logged)) << c.level;
    EXPECT_EQ(err_.str(), c.to_stderr ? "m\n" : "") << c.level;
    EXPECT_EQ(out_.str(), c.to_stderr ? "" : "m\n") << c.level;
  }
  clear();
  bridge_.log(0, "");
  EXPECT_THAT(logged_, ElementsAre("Log: "));
  EXPECT_EQ(out_.str(), "\n");
}

TEST_F(EngineLogBridgeTest, StreamsGetTheLineEvenWhenTheCategoryDropsIt) {
  // At this threshold the sink no longer sees the level 0 line, but stdout still gets it.
  engine::LogTemp.SetVerbosity(engine::ELogVerbosity::Warning);
  bridge_.log(0, "quiet");
  bridge_.log(-2, "loud");
  EXPECT_THAT(logged_, ElementsAre("Error: loud"));
  EXPECT_EQ(out_.str(), "quiet\n");
  EXPECT_EQ(err_.str(), "loud\n");
}

// A colon and a tab make a status line: on screen only, split at the first separator.
TEST_F(EngineLogBridgeTest, StatusLinesGoOnScreenOnly) {
  // The separator itself is dropped, so "Altitude:" and a tab before 12.5 give the prefix
  // "Altitude" and the text "12.5". The last call has the same prefix in lower case and replaces
  // that line, leaving "altitude13". In the "Mode" message the second separator stays in the text,
  // and an empty prefix leaves the bare value.
  bridge_.log(-2, "Altitude:\t12.5");
  bridge_.log(0, "Mode:\ta:\tb");
  bridge_.log(0, ":\tbare value");
  bridge_.log(0, "altitude:\t13");
  EXPECT_THAT(logged_, IsEmpty());
  EXPECT_EQ(out_.str() + err_.str(), "");
  EXPECT_THAT(screenTexts(*engine_), UnorderedElementsAre("bare value", "Modea:\tb", "altitude13"));
  EXPECT_EQ(lines().front().color, logMessageColor(LogDebugLevel::Informational));

  // A colon followed by a space is no separator, so this is an ordinary log line.
  bridge_.log(0, "Altitude: 14");
  EXPECT_THAT(logged_, ElementsAre("Log: Altitude: 14"));
}

}  // namespace
}  // namespace qalt
