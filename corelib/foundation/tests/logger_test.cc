/*
 * Tests the process-wide logger and the rate limiter in front of it. Utils::logMessage and
 * RateLimitedLog both deliver to whichever logger getSetLogger last installed, so the fixture
 * swaps in a recorder and the tests read back its level and text pairs. The default logger is
 * tested directly, through captured output streams. Times given to the limiter are in nanoseconds,
 * its interval in seconds.
 */
#include "corelib/foundation/logger.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/rate_limited_log.h"

namespace common_utils {
namespace {

class RecordingLogger : public Utils::Logger {
 public:
  void log(int level, const std::string& message) override { lines.emplace_back(level, message); }
  std::vector<std::pair<int, std::string>> lines;
};

// Installs a recording logger for one test and puts the previous one back.
class LoggerTest : public ::testing::Test {
 protected:
  // The previous logger is read before the recorder replaces it, since TearDown needs it.
  void SetUp() override {
    previous_ = Utils::getSetLogger();
    Utils::getSetLogger(&recorder_);
  }
  // The recorder dies with the fixture, so the global pointer must stop naming it first.
  void TearDown() override { Utils::getSetLogger(previous_); }

  RecordingLogger recorder_;
  Utils::Logger* previous_ = nullptr;
};

TEST(Logger, DefaultWritesProblemsToStderrAndTheRestToStdout) {
  Utils::Logger default_logger;
  // Capturing has to start before the first log call; each GetCaptured call below ends its
  // capture.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  default_logger.log(-2, "an error");
  default_logger.log(5, "some news");
  default_logger.log(-1, "a warning");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "some news\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "an error\na warning\n");
}

TEST(Logger, DefaultIsInstalledOnFirstUse) {
  Utils::Logger* current = Utils::getSetLogger();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(Utils::getSetLogger(), current);
  // The lowest int, written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(Utils::getSetMinLogLevel(), -2147483647 - 1);
}

TEST_F(LoggerTest, LogMessageReachesTheInstalledLoggerAtEveryLevel) {
  Utils::logMessage("first", 0);
  Utils::logMessage("lowest", -2147483647 - 1);
  Utils::logMessage("error", -2);
  ASSERT_EQ(recorder_.lines.size(), 3u);
  EXPECT_EQ(recorder_.lines[0], std::make_pair(0, std::string("first")));
  EXPECT_EQ(recorder_.lines[1].second, "lowest");
  EXPECT_EQ(recorder_.lines[2], std::make_pair(-2, std::string("error")));
}

TEST_F(LoggerTest, RateLimitedLogPassesOneMessagePerIntervalUnchanged) {
  RateLimitedLog limited(1.0);
  const uint64_t t0 = 5000000000ULL;
  EXPECT_TRUE(limited.logMessage("Exception occurred while updating world: boom", -2, t0));
  EXPECT_FALSE(
      limited.logMessage("Exception occurred while updating world: boom", -2, t0 + 3000000));
  // The limit goes by time, not text: a different message one nanosecond short of the interval is
  // still held back.
  EXPECT_FALSE(limited.logMessage("other text", -2, t0 + 999999999));
  EXPECT_EQ(limited.suppressedCount(), 2u);
  // Exactly 1.0 s after the last message passed, the next goes through and the count of two
  // suppressed starts over.
  EXPECT_TRUE(limited.logMessage("other text", -1, t0 + 1000000000));
  EXPECT_EQ(limited.suppressedCount(), 0u);

  ASSERT_EQ(recorder_.lines.size(), 2u);
  EXPECT_EQ(recorder_.lines[0],
            std::make_pair(-2, std::string("Exception occurred while updating world: boom")));
  EXPECT_EQ(recorder_.lines[1], std::make_pair(-1, std::string("other text")));
}

TEST_F(LoggerTest, RateLimitedLogPassesTheFirstMessageAtAnyTime) {
  RateLimitedLog limited(10.0);
  // Time 0 is less than 10 s from zero, yet the first message must pass.
  EXPECT_TRUE(limited.logMessage("early", -1, 0));
  EXPECT_FALSE(limited.logMessage("again", -1, 1));
  RateLimitedLog by_wall_clock;
  EXPECT_TRUE(by_wall_clock.logMessage("now", -1));
  EXPECT_FALSE(by_wall_clock.logMessage("now", -1));
  EXPECT_EQ(recorder_.lines.size(), 2u);
}

}  // namespace
}  // namespace common_utils
