// The multirotor server over a real simple-flight quadrotor: the fast physics engine steps it on
// the physics world's own thread, about three times faster than real time on a steppable clock,
// while a client on loopback flies it. Shows what only a real flight controller answers: its
// state after a climb, its refusal of short gain lists and the remote-control record it keeps.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/api/sim_api_registry.h"
#include "corelib/firmware/tests/simulated_quad.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "mprpc/client.h"

namespace qalt {
namespace {

using flight_testing::FlightWorld;
using flight_testing::waitSimSeconds;
using ::testing::HasSubstr;

// The state as the client decodes it, through the keys it is sent with.
struct DecodedState {
  msgpack::object_handle reply;
  const msgpack::object& at(const std::string& key) const { return at(reply.get(), key); }
  static const msgpack::object& at(const msgpack::object& map, const std::string& key) {
    for (uint32_t i = 0; i < map.via.map.size; ++i) {
      if (map.via.map.ptr[i].key.as<std::string>() == key) {
        return map.via.map.ptr[i].val;
      }
    }
    throw std::out_of_range("no key " + key);
  }
};

class MultirotorServerOverSimpleFlight : public ::testing::Test {
 protected:
  MultirotorServerOverSimpleFlight() {
    registry_.insertVehicleApi("Drone1", &world_.vehicle(0).api());
    server_.start(false, 4);
    client_.set_timeout(std::chrono::seconds(60));
    waitSimSeconds(0.5);  // settles on the ground
  }

  DecodedState state() { return DecodedState{client_.call("getMultirotorState", "Drone1")}; }

  FlightWorld world_{1, std::chrono::milliseconds(1)};
  SimApiRegistry registry_{nullptr};
  MultirotorRpcLibServer server_{&registry_, "", 0};
  rpc::client client_{"127.0.0.1", server_.port()};
};

// The climb is the firmware's 2 m, reached within the path follower's 0.5 m tolerance.
TEST_F(MultirotorServerOverSimpleFlight, TakeoffLeavesTheGroundAndTheStateSaysFlying) {
  client_.call("enableApiControl", true, "Drone1");
  ASSERT_TRUE(client_.call("armDisarm", true, "Drone1").get().as<bool>());
  const DecodedState before = state();
  EXPECT_EQ(before.at("landed_state").as<uint32_t>(), 0u);
  const float start_z =
      DecodedState::at(DecodedState::at(before.at("kinematics_estimated"), "position"), "z_val")
          .as<float>();

  const msgpack::object_handle takeoff = client_.call("takeoff", 20, "Drone1");
  ASSERT_EQ(takeoff.get().type, msgpack::type::BOOLEAN);
  EXPECT_TRUE(takeoff.get().as<bool>());
  const DecodedState after = state();
  EXPECT_EQ(after.at("landed_state").as<uint32_t>(), 1u);
  const float z =
      DecodedState::at(DecodedState::at(after.at("kinematics_estimated"), "position"), "z_val")
          .as<float>();
  EXPECT_NEAR(start_z - z, 2.0f, 0.5f);
  EXPECT_GT(after.at("timestamp").as<uint64_t>(), before.at("timestamp").as<uint64_t>());
  EXPECT_FALSE(DecodedState::at(after.at("collision"), "has_collided").as<bool>());
}

TEST_F(MultirotorServerOverSimpleFlight, GainListsShorterThanThreeAreAnErrorReply) {
  const std::vector<float> five = {1, 2, 3, 4, 5};
  const std::vector<float> two = {1, 2};
  EXPECT_TRUE(
      client_.call("setVelocityControllerGains", five, five, five, "Drone1").get().is_nil());
  try {
    client_.call("setAngleRateControllerGains", five, two, five, "Drone1");
    ADD_FAILURE() << "a two-entry ki list was taken";
  } catch (const rpc::rpc_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("threw an exception. The exception contained this "
                                    "information: setControllerGains: kI needs 3 values"));
  }
  // The server keeps serving the vehicle.
  EXPECT_EQ(state().at("landed_state").as<uint32_t>(), 0u);
}

// A part of the record, sent with is_valid false, so the firmware keeps it without flying by it.
struct PartialRc {
  uint64_t timestamp = 9;
  float pitch = 0.25f;
  float roll = -0.5f;
  uint16_t switches = 513;
  std::string vendor_id = "pad";
  bool is_initialized = true;
  MSGPACK_DEFINE_MAP(timestamp, pitch, roll, switches, vendor_id, is_initialized)
};

TEST_F(MultirotorServerOverSimpleFlight, RemoteControlInputIsTheStatesRcData) {
  EXPECT_TRUE(client_.call("moveByRC", PartialRc(), "Drone1").get().is_nil());
  const DecodedState now = state();
  const msgpack::object& rc_data = now.at("rc_data");
  EXPECT_EQ(DecodedState::at(rc_data, "timestamp").as<uint64_t>(), 9u);
  EXPECT_EQ(DecodedState::at(rc_data, "pitch").as<float>(), 0.25f);
  EXPECT_EQ(DecodedState::at(rc_data, "roll").as<float>(), -0.5f);
  EXPECT_EQ(DecodedState::at(rc_data, "switches").as<uint32_t>(), 513u);
  EXPECT_EQ(DecodedState::at(rc_data, "vendor_id").as<std::string>(), "pad");
  EXPECT_TRUE(DecodedState::at(rc_data, "is_initialized").as<bool>());
  EXPECT_FALSE(DecodedState::at(rc_data, "is_valid").as<bool>());
}

// A state query's vehicle follows the registry from call to call on one connection, whose calls
// one thread serves: a name given to another vehicle answers for that one at once, and a name
// that was missing answers once it is filed.
TEST(MultirotorStateVehicle, FollowsTheRegistryBetweenCallsOfOneConnection) {
  FlightWorld world{2, std::chrono::milliseconds(1)};
  SimApiRegistry registry{nullptr};
  registry.insertVehicleApi("Drone1", &world.vehicle(0).api());
  registry.insertVehicleApi("Drone2", &world.vehicle(1).api());
  MultirotorRpcLibServer server{&registry, "", 0};
  server.start(false, 4);
  rpc::client client{"127.0.0.1", server.port()};
  client.set_timeout(std::chrono::seconds(60));
  PartialRc first;
  first.vendor_id = "first";
  PartialRc second;
  second.vendor_id = "second";
  client.call("moveByRC", first, "Drone1");
  client.call("moveByRC", second, "Drone2");
  const auto vendor_of = [&](const std::string& name) {
    const DecodedState now{client.call("getMultirotorState", name)};
    return DecodedState::at(now.at("rc_data"), "vendor_id").as<std::string>();
  };

  EXPECT_EQ(vendor_of("Drone1"), "first");
  EXPECT_EQ(vendor_of("Drone1"), "first");
  registry.insertVehicleApi("Drone1", &world.vehicle(1).api());
  EXPECT_EQ(vendor_of("Drone1"), "second");

  EXPECT_THROW(vendor_of("Drone3"), rpc::rpc_error);
  registry.insertVehicleApi("Drone3", &world.vehicle(0).api());
  EXPECT_EQ(vendor_of("Drone3"), "first");
  // The default name is a name like any other.
  EXPECT_THROW(vendor_of(""), rpc::rpc_error);
  EXPECT_EQ(vendor_of("Drone2"), "second");
}

}  // namespace
}  // namespace qalt
