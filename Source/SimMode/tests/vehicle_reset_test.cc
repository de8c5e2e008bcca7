/*
 * Checks that a registry reset reaches each adapter once, however many names it is filed under,
 * and that repeating it without an update throws.
 */
#include "Source/SimMode/vehicle_reset.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/api/tests/recording_vehicle_sim_api.h"

namespace qalt {
namespace {

using ::testing::ThrowsMessage;

TEST(VehicleReset, EachAdapterOnceAndASecondResetWithoutUpdateFails) {
  testing::RecordingVehicleSimApi first("b"), second("a");
  SimApiRegistry registry(nullptr);
  registry.insertVehicleSimApi("b", &first);
  registry.insertVehicleSimApi("", &first);  // the default vehicle is the same adapter
  registry.insertVehicleSimApi("a", &second);

  resetVehicleSimApis(registry);
  EXPECT_EQ(first.calls.count("reset"), 1u);
  EXPECT_EQ(second.calls.count("reset"), 1u);

  // The matcher calls the lambda itself, so the exception has to leave it uncaught for the text to
  // be compared.
  EXPECT_THAT(
      [&] {
        resetVehicleSimApis(registry);
      },
      ThrowsMessage<std::runtime_error>(
          "Multiple reset() calls detected without call to update()"));

  // Both adapters are stepped because the next pass resets both, and either could raise the
  // ordering error.
  first.update();
  second.update();
  resetVehicleSimApis(registry);
  EXPECT_EQ(first.calls.count("reset"), 2u);
  EXPECT_EQ(second.calls.count("reset"), 2u);
}

}  // namespace
}  // namespace qalt
