// The node's parameter protocol against a scripted autopilot on loopback UDP.

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/impl/param_value_codec.h"
#include "mavlink/mavlink_node.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/connection_test_util.h"
#include "mavlink/tests/scripted_autopilot.h"

namespace dadizuradu {
namespace {

using dadizuradu_impl::floatBits;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::ThrowsMessage;
using testing_util::AutopilotScript;
using testing_util::Collector;
using testing_util::ScriptedAutopilot;
using testing_util::ScriptedParameter;

constexpr uint8_t kInt32 = 6;
constexpr uint8_t kReal32 = 9;
constexpr char kSixteen[] = "MPC_XY_CRUISE_SP";  // exactly 16 characters

// Stores the float's bit pattern, because the script keeps the param_value field just as it goes
// over the wire.
ScriptedParameter real(const std::string& name, float value) {
  return {name, kReal32, floatBits(value)};
}

// Stores the integer's own bits, not a converted float: -1 becomes 0xFFFFFFFF, which is a NaN when
// the same four bytes are read as a float.
ScriptedParameter integer(const std::string& name, int32_t value) {
  return {name, kInt32, static_cast<uint32_t>(value)};
}

using Link = testing_util::NodeOnLink;

// Keeps the order of the list, so an ElementsAre on the result checks the sorting as well.
std::vector<std::string> namesOf(const std::vector<MavLinkParameter>& parameters) {
  std::vector<std::string> names;
  for (const MavLinkParameter& parameter : parameters) {
    names.push_back(parameter.name);
  }
  return names;
}

TEST(NodeParameters, ListWithGapsReadsEachMissingIndexOnceAndEndsSortedAndCached) {
  AutopilotScript script;
  script.parameters = {integer("SYS_AUTOSTART", 4001), real("MC_ROLL_P", 6.5f),
                       integer("COM_RC_IN_MODE", 5),   real(kSixteen, 5.0f),
                       integer("NAV_DLL_ACT", -1),     real("MC_PITCH_P", 6.0f)};
  // The list answer carries indexes 0, 2, 3 and 5, so MC_ROLL_P (1) and NAV_DLL_ACT (4) can only
  // come from reads by index.
  script.leftOutOfList = {1, 4};
  // A value whose index lies outside its own count is no part of the list.
  MavLinkParamValue stray;
  std::memcpy(stray.param_id, "STRAY", 5);
  // With a count of 3 the valid indexes are 0 to 2. The script sends this frame after index 0 and
  // before index 2, so the node meets it while the list is still coming in.
  stray.param_count = 3;
  stray.param_index = 3;
  script.extraListFrames = {testing_util::wireBytes(stray)};
  Link link(script);

  const std::vector<MavLinkParameter> list = link.node.getParamList();
  // The exact match also fails on a repeated read or on one for an index that did arrive.
  EXPECT_THAT(link.autopilot.indexReads(), ElementsAre(1, 4));
  EXPECT_THAT(namesOf(list), ElementsAre("COM_RC_IN_MODE", "MC_PITCH_P", "MC_ROLL_P", kSixteen,
                                         "NAV_DLL_ACT", "SYS_AUTOSTART"));
  const MavLinkParameter mode = link.node.cachedParameter("COM_RC_IN_MODE");
  EXPECT_EQ(mode.value, 5.0f);  // INT32 bits of 5 read as the number 5
  EXPECT_EQ(mode.type, kInt32);
  // The index is the autopilot's, not the place in the sorted list, where this parameter comes
  // first.
  EXPECT_EQ(mode.index, 2);
  EXPECT_EQ(link.node.cachedParameter("NAV_DLL_ACT").value, -1.0f);  // read by index
  EXPECT_EQ(link.node.cachedParameter("MC_ROLL_P").value, 6.5f);
  EXPECT_EQ(link.node.cachedParameter(kSixteen).value, 5.0f);
  // Names are matched with their case: MC_ROLL_P is cached, its lower-case form is not.
  EXPECT_THAT(
      [&] {
        link.node.cachedParameter("mc_roll_p");
      },
      ThrowsMessage<std::runtime_error>("Error: parameter name 'mc_roll_p' not found"));

  const auto list_request = link.autopilot.waitForId(MavLinkParamRequestList::kMessageId);
  ASSERT_TRUE(list_request.has_value());
  MavLinkParamRequestList request;
  request.decode(*list_request);
  EXPECT_EQ(request.target_system, ScriptedAutopilot::kSystemId);
  EXPECT_EQ(request.target_component, ScriptedAutopilot::kComponentId);
  // The sender ids are the system and component that NodeOnLink gives its node.
  EXPECT_EQ(list_request->sysid, 42);
  EXPECT_EQ(list_request->compid, 190);
}

// The list stops short: it ends 3 s after the last value, and a missing index that never
// answers its read is left out.
TEST(NodeParameters, ListThatStopsShortEndsAfterQuietAndLeavesOutTheSilentIndex) {
  AutopilotScript script;
  script.parameters = {real("A", 1.0f), real("B", 2.0f), real("C", 3.0f)};
  // Only A and B are sent, but each states a count of 3, which is how the node can tell that index
  // 2 is missing.
  script.listEndsEarly = true;
  script.silentIndexes = {2};
  Link link(script);
  testing::internal::CaptureStderr();
  const std::vector<MavLinkParameter> list = link.node.getParamList();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(namesOf(list), ElementsAre("A", "B"));
  EXPECT_THAT(link.autopilot.indexReads(), ElementsAre(2));
  EXPECT_THAT(errors, HasSubstr("Paremter 2 does not seem to exist"));
}

TEST(NodeParameters, SilentAutopilotGivesAnEmptyListAndNoCache) {
  // The default script has no parameters: the autopilot still sends its heartbeat, but answers the
  // list request with nothing. The empty list must not count as a snapshot, so the lookup below
  // reports a missing getParamList call and not an unknown name.
  Link link;
  EXPECT_TRUE(link.node.getParamList().empty());
  EXPECT_THAT(
      [&] {
        link.node.cachedParameter("A");
      },
      ThrowsMessage<std::runtime_error>(
          "Error: please call getParamList during initialization so we have cached "
          "snapshot of the parameter values"));
}

TEST(NodeParameters, ReadsByNameMatchTheWholeNameAndSixteenCharactersGoUnterminated) {
  AutopilotScript script;
  script.parameters = {real("MPC_XY", 1.0f), real(kSixteen, 7.25f), integer("MPC_XY_P", 9)};
  Link link(script);

  MavLinkParameter got;
  // Asserted, because after a failed wait the checks would look at whatever an earlier read had
  // left in got.
  ASSERT_TRUE(link.node.readParameter(kSixteen).wait(5000, &got));
  EXPECT_EQ(got.name, kSixteen);
  EXPECT_EQ(got.value, 7.25f);
  EXPECT_EQ(got.index, 1);
  // "MPC_XY" must not take the answer for "MPC_XY_P", which shares its first six bytes.
  ASSERT_TRUE(link.node.readParameter("MPC_XY_P").wait(5000, &got));
  EXPECT_EQ(got.value, 9.0f);
  ASSERT_TRUE(link.node.readParameter("MPC_XY").wait(5000, &got));
  EXPECT_EQ(got.value, 1.0f);

  const auto reads = link.autopilot.receivedWithId(MavLinkParamRequestRead::kMessageId);
  // One request for each of the three reads, so none was repeated. All are recorded by now, since
  // the autopilot stores a frame before it answers it.
  ASSERT_EQ(reads.size(), 3u);
  MavLinkParamRequestRead first;
  first.decode(reads[0]);
  // The length is given because 16 characters fill param_id and leave no terminating zero to stop
  // at.
  EXPECT_EQ(std::string(first.param_id, 16), kSixteen);
  // A negative index asks for a read by name; the scripted autopilot takes 0 and above as a read
  // by index.
  EXPECT_EQ(first.param_index, -1);
  EXPECT_EQ(first.target_system, ScriptedAutopilot::kSystemId);
}

TEST(NodeParameters, SeventeenCharacterNamesAreRefusedBeforeAnythingIsSent) {
  Link link;
  // One character longer than kSixteen: cut to 16 it would silently name that other parameter.
  const std::string name = "MPC_XY_CRUISE_SP1";
  const std::string error = "Error: parameter name '" + name + "' is too long, must be <= 16 chars";
  EXPECT_THAT(
      [&] {
        link.node.readParameter(name);
      },
      ThrowsMessage<std::runtime_error>(error));
  EXPECT_THAT(
      [&] {
        link.node.writeParameter({name, -1, 1.0f, kReal32});
      },
      ThrowsMessage<std::runtime_error>(error));
  // A permitted read sent after both refusals serves as a marker. Once it has arrived, a count of
  // exactly 1 shows that neither refused call sent a read of its own. No parameter has this name,
  // so no answer will come and the result is cancelled.
  link.node.readParameter("MARKER").cancel();
  ASSERT_TRUE(link.autopilot.waitForCount(MavLinkParamRequestRead::kMessageId, 1));
  EXPECT_EQ(link.autopilot.receivedWithId(MavLinkParamRequestRead::kMessageId).size(), 1u);
}

// The autopilot's type decides the encoding; the echo confirms the write when it equals the value
// sent as a float, whatever its type tag, or carries the same bits.
TEST(NodeParameters, WritesEncodeByTheAutopilotsTypeAndConfirmByValue) {
  // One write: the parameter as the autopilot holds it, what the caller passes, the bits expected
  // in PARAM_SET and how the echo is altered. An empty echoBits returns the bits that were set,
  // and an empty echoType keeps the parameter's type.
  struct Case {
    const char* what;
    ScriptedParameter parameter;
    float value;
    uint8_t callerType;
    uint32_t sentBits;
    std::optional<uint32_t> echoBits;
    std::optional<uint8_t> echoType;
    bool confirmed;
  };
  // Each confirmation rule has a case that needs it. For INT32 -1 the bits 0xFFFFFFFF are a NaN,
  // which never equals itself as a float, so only the bit comparison can confirm it. For REAL32 0
  // echoed as 0x80000000 the bits differ, but 0 equals -0 as a float. INT32 1 echoed as 0 must
  // fail both ways: its bits read as a tiny denormal, so arithmetic that flushes denormals to zero
  // would confirm it wrongly.
  const Case cases[] = {
      {"INT32 3, caller says REAL32",
       integer("COM_RC_IN_MODE", 0),
       3.0f,
       kReal32,
       3u,
       {},
       {},
       true},
      {"INT32 -1, bits are a NaN",
       integer("NAV_DLL_ACT", 0),
       -1.0f,
       kInt32,
       0xFFFFFFFFu,
       {},
       {},
       true},
      {"INT32 -8388607, bits are a NaN",
       integer("NAV_DLL_ACT", 0),
       -8388607.0f,
       kInt32,
       0xFF800001u,
       {},
       {},
       true},
      {"INT32 1, bits are a denormal", integer("SYS_AUTOSTART", 0), 1.0f, kInt32, 1u, {}, {}, true},
      {"REAL32 6.5", real("MC_ROLL_P", 1.0f), 6.5f, kInt32, floatBits(6.5f), {}, {}, true},
      {"16-character name", real(kSixteen, 1.0f), 5.0f, kReal32, floatBits(5.0f), {}, {}, true},
      {"echo of another value",
       real("MC_ROLL_P", 1.0f),
       6.5f,
       kReal32,
       floatBits(6.5f),
       floatBits(6.0f),
       {},
       false},
      {"echo of the same bits as another type",
       integer("SYS_AUTOSTART", 0),
       4.0f,
       kInt32,
       4u,
       {},
       kReal32,
       true},
      {"REAL32 0 echoed as -0", real("MC_ROLL_P", 1.0f), 0.0f, kReal32, 0u, 0x80000000u, {}, true},
      {"REAL32 2 echoed as INT32 with the same value",
       real("MC_ROLL_P", 1.0f),
       2.0f,
       kReal32,
       floatBits(2.0f),
       {},
       kInt32,
       true},
      {"INT32 1 echoed as 0: a denormal is not zero",
       integer("SYS_AUTOSTART", 0),
       1.0f,
       kInt32,
       1u,
       0u,
       {},
       false},
      {"INT32 NaN echoed as another NaN",
       integer("NAV_DLL_ACT", 0),
       -1.0f,
       kInt32,
       0xFFFFFFFFu,
       0xFFFFFFFEu,
       {},
       false},
  };
  for (const Case& c : cases) {
    // A fresh autopilot and node for each case keep the count of PARAM_SET frames at 1 and the
    // changed parameter table out of the next case.
    AutopilotScript script;
    script.parameters = {c.parameter};
    script.echoBits = c.echoBits;
    script.echoType = c.echoType;
    Link link(script);
    // Index 17 does not exist in this one-row table, so the write has to find its parameter by
    // name.
    AsyncResult<bool> written =
        link.node.writeParameter({c.parameter.name, 17, c.value, c.callerType});
    // Starts as the opposite of the expected result, so a wait that succeeds without storing
    // anything is caught.
    bool confirmed = !c.confirmed;
    ASSERT_TRUE(written.wait(5000, &confirmed)) << c.what;
    EXPECT_EQ(confirmed, c.confirmed) << c.what;

    const auto sets = link.autopilot.receivedWithId(MavLinkParamSet::kMessageId);
    ASSERT_EQ(sets.size(), 1u) << c.what;
    MavLinkParamSet set;
    set.decode(sets[0]);
    // Compared as bits, since a float comparison would fail for the NaN patterns even when they
    // are right.
    EXPECT_EQ(floatBits(set.param_value), c.sentBits) << c.what;
    EXPECT_EQ(set.param_type, c.parameter.type) << c.what;
    // strnlen stops at the zero of a short name and at 16 for a name that fills the field.
    EXPECT_EQ(std::string(set.param_id, strnlen(set.param_id, 16)), c.parameter.name) << c.what;
    EXPECT_EQ(set.target_system, ScriptedAutopilot::kSystemId) << c.what;
    EXPECT_EQ(sets[0].sysid, 42) << c.what;
  }
}

TEST(NodeParameters, WriteWithoutAnEchoStaysOpenUntilItsWaitTimesOut) {
  AutopilotScript script;
  script.parameters = {real("MC_ROLL_P", 1.0f)};
  script.echoWrites = false;
  Link link(script);
  AsyncResult<bool> written = link.node.writeParameter({"MC_ROLL_P", -1, 2.0f, kReal32});
  // Once the PARAM_SET has arrived, only the echo is outstanding, so the open result below is not
  // just a write still on its way.
  ASSERT_TRUE(link.autopilot.waitForCount(MavLinkParamSet::kMessageId, 1));
  EXPECT_FALSE(written.isCompleted());
  bool confirmed = true;
  EXPECT_FALSE(written.wait(100, &confirmed));
  // The wait that timed out has itself closed the result.
  EXPECT_TRUE(written.isCompleted());
}

// Three reads of 2 s each go unanswered; then the write gives up without a PARAM_SET.
TEST(NodeParameters, WriteToAParameterThatNeverReadsBackIsRefusedAfterThreeTries) {
  AutopilotScript script;
  script.parameters = {real("MC_ROLL_P", 1.0f)};
  // The parameter is in the table, but its reads by name get no answer. The write needs such a
  // read to learn the type, and echoes stay enabled, so it is the read that stops it.
  script.silentNames = {"MC_ROLL_P"};
  Link link(script);
  EXPECT_THAT(
      [&] {
        // The exception comes out of the call itself, after it has blocked for all its tries; no
        // AsyncResult is handed back.
        link.node.writeParameter({"MC_ROLL_P", -1, 2.0f, kReal32});
      },
      ThrowsMessage<std::runtime_error>("Error: parameter name 'MC_ROLL_P' was not found"));
  EXPECT_EQ(link.autopilot.receivedWithId(MavLinkParamRequestRead::kMessageId).size(), 3u);
  EXPECT_TRUE(link.autopilot.receivedWithId(MavLinkParamSet::kMessageId).empty());
}

}  // namespace
}  // namespace dadizuradu
