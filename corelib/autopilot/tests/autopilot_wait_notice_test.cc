// What a person is told while a vehicle waits for its autopilot: one line as the wait begins,
// reminders at most every ten seconds of wall time, one line as the autopilot answers.

#include "corelib/autopilot/ardupilot/autopilot_wait_notice.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/tests/capturing_logger.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr TimePointNs kSecond = 1000000000;

TEST(AutopilotWaitNotice, TellsTheWaitOnceRemindsEveryTenSecondsAndTellsTheAnswer) {
  testing::CapturingLogger log;
  TimePointNs now = 5 * kSecond;
  AutopilotWaitNotice notice("Copter", "ArduPilot", "it sends to UDP 127.0.0.1:9003", [&now] {
    return now;
  });
  notice.replied();  // a reply with no wait before it says nothing
  EXPECT_FALSE(notice.waiting());
  // A wait of 100 ms after another, for 25 s.
  for (int wait = 0; wait < 250; ++wait) {
    notice.noReply();
    now += kSecond / 10;
  }
  EXPECT_TRUE(notice.waiting());
  notice.replied();
  EXPECT_FALSE(notice.waiting());
  // A later wait is a new one.
  notice.noReply();
  EXPECT_THAT(
      log.messages(),
      ElementsAre(Pair(0,
                       "Vehicle \"Copter\" waits for ArduPilot: it sends to UDP 127.0.0.1:9003; "
                       "its steps wait until ArduPilot answers"),
                  Pair(0,
                       "Vehicle \"Copter\" still waits for ArduPilot, for 10 s now: it sends to "
                       "UDP 127.0.0.1:9003"),
                  Pair(0,
                       "Vehicle \"Copter\" still waits for ArduPilot, for 20 s now: it sends to "
                       "UDP 127.0.0.1:9003"),
                  Pair(0, "Vehicle \"Copter\": ArduPilot answered after 25 s"),
                  Pair(0,
                       "Vehicle \"Copter\" waits for ArduPilot: it sends to UDP 127.0.0.1:9003; "
                       "its steps wait until ArduPilot answers")));
}

}  // namespace
}  // namespace qalt
