// The general server's frame on loopback: construction failures, listening addresses, stop in
// every start mode, lookups while vehicles are added and lookups of a kind as entries change.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/api/sim_api_registry.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/tests/controlled_world_sim_api.h"
#include "corelib/rpc/tests/recording_multirotor_api.h"
#include "corelib/rpc/tests/recording_vehicle_api.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mprpc/client.h"
#include "mprpc/tests/raw_connection.h"

namespace qalt {
namespace {

using testing::ControlledWorldSimApi;
using testing::RecordingMultirotorApi;
using testing::RecordingVehicleApi;
using ::testing::ThrowsMessage;

// False covers a refused connection, an error reply, a timeout and a reply of false alike, because
// every std::exception is turned into false.
bool answersPing(const std::string& address, uint16_t port) {
  try {
    rpc::client client(address, port);
    client.set_timeout(std::chrono::seconds(10));
    return client.call("ping").get().as<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

// Binds "ping" a second time. The throw leaves this constructor's body after the base is complete,
// so the base destructor runs and has to give the port back.
class PingAgain : public RpcLibServerBase {
 public:
  PingAgain(SimApiRegistry* registry, uint16_t port) : RpcLibServerBase(registry, "", port) {
    holder()->server->bind("ping", [] {
      return false;
    });
  }
};

// The registry is given the address of world, so world must be declared first: it is then built
// before the registry and destroyed after it.
struct Simulation {
  ControlledWorldSimApi world;
  SimApiRegistry registry{&world};
};

TEST(GeneralServerFrame, SubclassRepeatingANameFailsAndFreesThePort) {
  Simulation sim;
  const uint16_t port = dadizuradu::testing_util::freePort(SOCK_STREAM);
  EXPECT_THAT(
      [&] {
        PingAgain server(&sim.registry, port);
      },
      ThrowsMessage<std::logic_error>(
          "Function name already bound: 'ping'. Please use unique function names"));
  // Taking the same port again works only if the failed construction above released it.
  RpcLibServerBase server(&sim.registry, "", port);
  server.start(false, 1);
  EXPECT_TRUE(answersPing("127.0.0.1", port));
}

TEST(GeneralServerFrame, PortInUseIsASystemError) {
  Simulation sim;
  RpcLibServerBase first(&sim.registry, "", 0);
  EXPECT_THROW(RpcLibServerBase(&sim.registry, "127.0.0.1", first.port()), std::system_error);
  // Port 0 lets the system choose, so no clash is possible here and the failure comes from the
  // address being a host name.
  EXPECT_THROW(RpcLibServerBase(&sim.registry, "localhost", 0), std::system_error);
}

TEST(GeneralServerFrame, EmptyAddressListensOnLoopbackOnlyAndAnyAddressEverywhere) {
  Simulation sim;
  RpcLibServerBase local(&sim.registry, "", 0);
  local.start(false, 1);
  EXPECT_TRUE(answersPing("127.0.0.1", local.port()));
  EXPECT_FALSE(answersPing("127.0.0.2", local.port()));

  RpcLibServerBase everywhere(&sim.registry, "0.0.0.0", 0);
  everywhere.start(false, 1);
  EXPECT_TRUE(answersPing("127.0.0.2", everywhere.port()));
}

TEST(GeneralServerFrame, StopAfterAsyncStartDropsClientsAndRefusesNewOnes) {
  Simulation sim;
  RpcLibServerBase server(&sim.registry, "", 0);
  // Read before stop, because port() gives 0 afterwards.
  const uint16_t port = server.port();
  server.start(false, 2);
  rpc::testing::raw_connection connected(port);
  // The ping uses a later connection, so its answer shows the server is already accepting while
  // the first one sits idle.
  ASSERT_TRUE(answersPing("127.0.0.1", port));
  server.stop();
  EXPECT_TRUE(connected.closed_by_peer());
  EXPECT_THROW(rpc::testing::raw_connection late(port), std::runtime_error);
  EXPECT_EQ(server.port(), 0);
  server.stop();  // a second stop finds nothing left to do
}

TEST(GeneralServerFrame, StopOnTheGameThreadReturnsWhileHandlersWait) {
  Simulation sim;
  RecordingVehicleApi vehicle;
  vehicle.holdCommands();
  sim.registry.insertVehicleApi("", &vehicle);
  sim.world.waitForGameThread();
  RpcLibServerBase server(&sim.registry, "", 0);
  // Two workers will be tied up by the blocked handlers below, which leaves one of the three free.
  server.start(false, 3);

  rpc::client commanding("127.0.0.1", server.port());
  rpc::client waiting("127.0.0.1", server.port());
  auto command = commanding.async_call("armDisarm", true, std::string());
  auto console = waiting.async_call("simRunConsoleCommand", std::string("stat fps"));
  // Both handlers must be inside their waits before stop is called, or the test could pass without
  // stop ever meeting a blocked handler.
  vehicle.waitUntilHeld(1);
  sim.world.waitUntilGameThreadWaiters(1);

  // This thread plays the game thread: nothing it posts will run while it is in stop.
  server.stop();
  EXPECT_EQ(vehicle.calls.count("cancelLastTask"), 1u);
  EXPECT_ANY_THROW(command.get());
  // The test never calls endGameThreadWaits itself, so the console handler can leave its wait only
  // if stopping the server gets it called.
  EXPECT_ANY_THROW(console.get());
}

TEST(GeneralServerFrame, StopEndsABlockingStart) {
  Simulation sim;
  RpcLibServerBase server(&sim.registry, "", 0);
  const uint16_t port = server.port();
  std::thread serving([&] {
    server.start(true, 1);
  });
  // This may be sent before the new thread reaches start, so it depends on the port being open
  // from construction. Once answered, it shows that start is running when stop is called.
  EXPECT_TRUE(answersPing("127.0.0.1", port));
  server.stop();
  serving.join();
  EXPECT_THROW(server.start(false, 1), std::logic_error);
}

TEST(GeneralServerFrame, NeverStartedServerClosesItsSocket) {
  Simulation sim;
  const uint16_t port = dadizuradu::testing_util::freePort(SOCK_STREAM);
  { RpcLibServerBase server(&sim.registry, "", port); }
  EXPECT_THROW(rpc::testing::raw_connection refused(port), std::runtime_error);
}

TEST(GeneralServerFrame, LookupsWhileVehiclesAreAdded) {
  constexpr int kVehicles = 200;
  Simulation sim;
  // Sized up front so that the addresses handed to the registry stay valid, and declared before
  // the server so that the vehicles outlive it.
  std::vector<RecordingVehicleApi> vehicles(kVehicles);
  RpcLibServerBase server(&sim.registry, "", 0);
  server.start(false, 4);

  std::atomic<bool> adding_done{false};
  std::thread game([&] {
    for (int i = 0; i < kVehicles; ++i) {
      sim.registry.insertVehicleApi("v" + std::to_string(i), &vehicles[i]);
    }
    adding_done.store(true);
  });
  std::vector<std::thread> readers;
  std::atomic<int> found_all{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      rpc::client client("127.0.0.1", server.port());
      client.set_timeout(std::chrono::seconds(30));
      bool done = false;
      while (!done) {
        // Read at the start of the pass, not at its end: a pass that began before the last insert
        // could miss vehicles and still be taken for the final one.
        done = adding_done.load();  // one full pass after the last insert
        int found = 0;
        // Steps through v0, v10 up to v190 over the network, 20 names in all, while the direct
        // lookups below take v5 to v195 on the reader's own thread.
        for (int i = 0; i < kVehicles; i += 10) {
          try {
            client.call("isApiControlEnabled", "v" + std::to_string(i));
            // A name that is not registered yet is expected during the early passes, so the error
            // is swallowed and only the count shows it.
            ++found;
          } catch (const rpc::rpc_error&) {
          }
          try {
            server.lookupVehicleApi("v" + std::to_string(i + 5));
          } catch (const RpcLibServerBase::ApiNotSupported&) {
          }
        }
        // Only the final pass must be complete, with 200 / 10 = 20 names found. Each reader adds
        // at most one, hence the 2 expected after the joins.
        if (done && found == kVehicles / 10) {
          found_all.fetch_add(1);
        }
      }
    });
  }
  game.join();
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(found_all.load(), 2);
  EXPECT_EQ(server.lookupVehicleApi("v7"), &vehicles[7]);
}

// One place for vehicles of either kind, built in turn, the last one ended after the server that
// may still reach it as it stops.
struct SharedPlace {
  SharedPlace() = default;
  // A copy's live would point into the original's bytes, and both destructors would then end the
  // same vehicle.
  SharedPlace(const SharedPlace&) = delete;
  SharedPlace& operator=(const SharedPlace&) = delete;
  ~SharedPlace() { end(); }
  template <typename Vehicle>
  Vehicle* build() {
    // Ends the previous vehicle first, so at most one lives in bytes. Pointers from an earlier
    // build are dangling from here on.
    end();
    auto* vehicle = new (bytes) Vehicle;
    live = vehicle;
    return vehicle;
  }
  void end() {
    if (live != nullptr) {
      // Placement new took no heap memory, so the destructor is called directly instead of using
      // delete.
      live->~VehicleApiBase();
      live = nullptr;
    }
  }

  // Large enough for the bigger of the two kinds. Building another type here means adding its size
  // to the max.
  alignas(std::max_align_t) unsigned char bytes[std::max(sizeof(RecordingVehicleApi),
                                                         sizeof(RecordingMultirotorApi))];
  VehicleApiBase* live = nullptr;
};

// A lookup of a kind answers for what the name holds now: another object, an object of another
// kind, or one of another kind built where the last one stood.
TEST(GeneralServerFrame, KindLookupsFollowTheEntries) {
  Simulation sim;
  RecordingMultirotorApi first;
  RecordingMultirotorApi second;
  RecordingVehicleApi plain;
  SharedPlace place;
  MultirotorRpcLibServer server(&sim.registry, "", 0);
  // Only ApiNotSupported counts as missing. Another exception escapes and fails the test.
  const auto missing = [&](const std::string& name) {
    try {
      server.lookupVehicleApi(name);
    } catch (const RpcLibServerBase::ApiNotSupported&) {
      return true;
    }
    return false;
  };

  EXPECT_TRUE(missing("d"));
  sim.registry.insertVehicleApi("d", &first);
  EXPECT_EQ(server.lookupVehicleApi("d"), &first);
  sim.registry.insertVehicleApi("d", &plain);
  // The name is registered, but its vehicle is not a multirotor, so this server must refuse it and
  // not return the earlier answer.
  EXPECT_TRUE(missing("d"));
  sim.registry.insertVehicleApi("d", &second);
  EXPECT_EQ(server.lookupVehicleApi("d"), &second);
  sim.registry.insertVehicleApi("d", nullptr);
  EXPECT_TRUE(missing("d"));

  sim.registry.insertVehicleApi("p", place.build<RecordingVehicleApi>());
  EXPECT_TRUE(missing("p"));
  auto* multirotor = place.build<RecordingMultirotorApi>();
  // Checks the premise of this case: the new vehicle's base pointer is the start of bytes, so
  // address reuse is really being exercised and a lookup that trusted the address alone could give
  // a stale answer.
  ASSERT_EQ(static_cast<void*>(static_cast<VehicleApiBase*>(multirotor)),
            static_cast<void*>(place.bytes));
  sim.registry.insertVehicleApi("p", multirotor);
  EXPECT_EQ(server.lookupVehicleApi("p"), multirotor);
  // build ends the multirotor before the insert replaces its entry. No lookup may run in that gap,
  // and none does, as the server is not started.
  sim.registry.insertVehicleApi("p", place.build<RecordingVehicleApi>());
  EXPECT_TRUE(missing("p"));
}

}  // namespace
}  // namespace qalt
