/*
 * Checks the call order that StepObject enforces between reset() and update(), first on the base
 * class and then through firmware components derived from it. An update() before any reset() must
 * throw, and so must a second reset() made before the first update(). Once one update() has run,
 * resets may repeat freely. DirectOutputController differs: it accepts a repeated reset() at once
 * but still refuses an early update().
 */
#include "corelib/firmware/step_object.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/api_control_channel.h"
#include "corelib/firmware/direct_output_controller.h"
#include "corelib/firmware/flight_core.h"
#include "corelib/firmware/pid_loop.h"
#include "corelib/firmware/sim_flight_board.h"
#include "corelib/firmware/sim_message_link.h"
#include "corelib/firmware/tests/firmware_test_support.h"

namespace simple_flight {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::FakeBoard;
using testing_support::FakeState;
using testing_support::RecordingSink;

// Matched as substrings of the exception text, so a change of wording in the thrown messages has
// to be made here too.
constexpr const char* kUpdateFirst = "reset() must be called first before update()";
constexpr const char* kMultipleResets = "Multiple reset() calls detected without call to update()";

TEST(StepObject, UpdateBeforeResetThrows) {
  StepObject object;
  EXPECT_THAT(
      [&] {
        object.update();
      },
      ThrowsMessage<std::runtime_error>(HasSubstr(kUpdateFirst)));
}

TEST(StepObject, SecondResetBeforeFirstUpdateThrows) {
  StepObject object;
  object.reset();
  EXPECT_THAT(
      [&] {
        object.reset();
      },
      ThrowsMessage<std::runtime_error>(HasSubstr(kMultipleResets)));
}

TEST(StepObject, RepeatedResetsAfterTheFirstUpdateAreAllowed) {
  StepObject object;
  object.reset();
  object.update();
  // Neither reset is followed by an update before the next one, yet both pass because the update
  // above has already run.
  EXPECT_NO_THROW(object.reset());
  EXPECT_NO_THROW(object.reset());
  EXPECT_NO_THROW(object.update());
}

TEST(SingleAxisController, ResetSkipsTheRepeatedResetCheckButUpdateKeepsItsCheck) {
  DirectOutputController fresh;
  EXPECT_THAT(
      [&] {
        fresh.update();
      },
      ThrowsMessage<std::runtime_error>(HasSubstr(kUpdateFirst)));

  DirectOutputController controller;
  controller.setup(0, nullptr, nullptr);
  controller.reset();
  EXPECT_NO_THROW(controller.reset());
}

// Every stepped component keeps the contract before its own work.
TEST(StepObject, EveryFirmwareComponentRefusesAnUpdateBeforeItsReset) {
  FlightCoreParams params;
  FakeBoard board;
  FakeState state;
  RecordingSink sink;
  // Factories let the loop build each component fresh. They capture the locals above by reference,
  // so those must outlive every component made.
  const std::function<std::unique_ptr<StepObject>()> makers[] = {
      [&] {
        return std::make_unique<SimFlightBoard>(&params);
      },
      [&] {
        return std::make_unique<SimMessageLink>();
      },
      [&] {
        return std::make_unique<PidLoop>(&board, PidLoopConfig());
      },
      [&] {
        return std::make_unique<ApiControlChannel>(&params, &board, &board, &sink, &state);
      },
      [&] {
        return std::make_unique<FlightCore>(&params, &board, &sink, &state);
      },
  };
  for (const auto& make : makers) {
    std::unique_ptr<StepObject> component = make();
    EXPECT_THAT(
        [&] {
          component->update();
        },
        ThrowsMessage<std::runtime_error>(HasSubstr(kUpdateFirst)));
    // The refused update must not count as the first one; otherwise the second reset below would
    // be allowed and the check would fail.
    component->reset();
    EXPECT_THAT(
        [&] {
          component->reset();
        },
        ThrowsMessage<std::runtime_error>(HasSubstr(kMultipleResets)));
  }
}

}  // namespace
}  // namespace simple_flight
