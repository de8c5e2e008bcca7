// The end of the program ends a lock-step wait for ArduPilot. In a program of its own: the
// request to end is never taken back.

#include <cstdint>
#include <future>

#include <gtest/gtest.h>

#include "corelib/autopilot/ardupilot/ardupilot_udp_link.h"
#include "corelib/autopilot/tests/scripted_sitl.h"
#include "corelib/foundation/platform/process_exit.h"

namespace qalt {
namespace {

TEST(ArduPilotUdpLinkExit, TheEndOfTheProgramEndsAWaitForAReplyThatNeverComes) {
  testing::ScriptedSitl sitl;
  ArduPilotUdpLink link(sitl.settings(), "Rover");
  std::future<bool> answered = std::async(std::launch::async, [&link] {
    link.sendLine("{}");
    uint8_t reply[8];
    return link.receiveReply(reply, sizeof(reply));
  });
  sitl.readLine();  // the exchange now waits for a reply that never comes

  platform::requestProcessExit();
  EXPECT_FALSE(answered.get());
  // Later exchanges give up at once.
  uint8_t reply[8];
  EXPECT_FALSE(link.receiveReply(reply, sizeof(reply)));
}

}  // namespace
}  // namespace qalt
