// The methods only one sim mode serves, held to what each server binds beyond the general
// server, and the note a call of one gets in another mode.

#include "corelib/rpc/sim_mode_methods.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/api/sim_api_registry.h"
#include "corelib/rpc/car_rpc_lib_server.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/tests/controlled_world_sim_api.h"

namespace qalt {
namespace {

// Reads back the names a server class has bound once its constructors have run. Being a template
// over the server, it applies the same reading to the general server and to the derived ones, so
// their sets can be compared.
template <typename Server>
class Listed : public Server {
 public:
  explicit Listed(SimApiRegistry* registry) : Server(registry, "", 0) {}
  std::set<std::string> names() const {
    std::set<std::string> bound;
    for (const rpc::dispatcher::bound_method& method : this->holder()->server->methods()) {
      bound.insert(method.name);
    }
    return bound;
  }
};

// set_difference needs both ranges sorted, which std::set provides. From {a, b, c} without {b, d}
// it leaves {a, c}; d, found in `some` alone, is ignored.
std::set<std::string> without(const std::set<std::string>& all, const std::set<std::string>& some) {
  std::set<std::string> rest;
  std::set_difference(all.begin(), all.end(), some.begin(), some.end(),
                      std::inserter(rest, rest.end()));
  return rest;
}

// Copies each view into an owning string, so that the result compares directly with the sets read
// from the servers. A name listed twice would collapse into one.
std::set<std::string> listed(const std::string& sim_mode) {
  std::set<std::string> names;
  for (std::string_view name : simModeMethods(sim_mode)) {
    names.emplace(name);
  }
  return names;
}

// Comparing whole sets checks both directions: a method bound but not listed fails, and so does
// one listed but not bound.
TEST(SimModeMethods, EachListIsWhatItsServerBindsBeyondTheGeneralServer) {
  testing::ControlledWorldSimApi world;
  SimApiRegistry registry(&world);
  const std::set<std::string> general = Listed<RpcLibServerBase>(&registry).names();
  const std::set<std::string> car = Listed<CarRpcLibServer>(&registry).names();
  const std::set<std::string> multirotor = Listed<MultirotorRpcLibServer>(&registry).names();
  // With an empty general set the loop at the end would pass without checking anything, so the
  // test stops here.
  ASSERT_FALSE(general.empty());
  EXPECT_EQ(without(car, general), listed("Car"));
  EXPECT_EQ(without(multirotor, general), listed("Multirotor"));
  EXPECT_TRUE(listed("ComputerVision").empty());
  for (const std::string& name : general) {
    EXPECT_EQ(simModeServingMethod(name), "") << name;
  }
}

TEST(SimModeMethods, ACallOfAnotherModesMethodSaysWhereItBelongsAndWhatRuns) {
  EXPECT_EQ(otherSimModeNote("takeoff", "Car"),
            "'takeoff' is a method of the Multirotor sim mode, and the sim mode running is Car "
            "(\"SimMode\" in the settings chooses it).");
  EXPECT_EQ(otherSimModeNote("getCarState", "ComputerVision"),
            "'getCarState' is a method of the Car sim mode, and the sim mode running is "
            "ComputerVision (\"SimMode\" in the settings chooses it).");
  // No note is due when the method's own mode is running, nor for a name that no mode lists.
  EXPECT_EQ(otherSimModeNote("takeoff", "Multirotor"), "");
  EXPECT_EQ(otherSimModeNote("noSuchMethod", "Car"), "");
}

}  // namespace
}  // namespace qalt
