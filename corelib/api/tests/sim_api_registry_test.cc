#include "corelib/api/sim_api_registry.h"

#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/api/tests/recording_world_sim_api.h"

namespace qalt {
namespace {

using testing::RecordingVehicleSimApi;
using testing::RecordingWorldSimApi;

class StubVehicleApi : public VehicleApiBase {
 public:
  void enableApiControl(bool) override {}
  bool isApiControlEnabled() const override { return false; }
  bool armDisarm(bool) override { return false; }
  GeoPoint getHomeGeoPoint() const override { return GeoPoint(); }

 protected:
  void doReset() override {}
};

// Insertions by index into a pool of objects; the expected distinct order is by index too.
struct InsertCase {
  const char* label;
  std::vector<std::pair<std::string, int>> inserts;
  std::vector<std::pair<std::string, int>> lookups;  // -1: null
  std::vector<int> distinct;
};

TEST(NamedObjectMap, KeepsFirstInsertionOrderAndNeverForgets) {
  const InsertCase cases[] = {
      {"one name twice: the later pointer wins, both stay",
       {{"Drone", 0}, {"Drone", 1}},
       {{"Drone", 1}},
       {0, 1}},
      {"one pointer under two names is held once",
       {{"Drone", 2}, {"", 2}},
       {{"Drone", 2}, {"", 2}},
       {2}},
      // Pool objects lie in ascending address order; inserting from the top shows the order
      // is the insertion order, not the address order.
      {"descending addresses keep insertion order",
       {{"c", 2}, {"a", 0}, {"b", 1}, {"a", 2}},
       {{"a", 2}, {"b", 1}, {"c", 2}, {"d", -1}},
       {2, 0, 1}},
      {"names compare exactly", {{"Drone", 0}}, {{"drone", -1}, {"Drone ", -1}}, {0}},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.label);
    int pool[3] = {0, 0, 0};
    NamedObjectMap<int> map;
    for (const auto& insert : c.inserts) {
      map.insert(insert.first, &pool[insert.second]);
    }
    for (const auto& lookup : c.lookups) {
      int* expected = lookup.second < 0 ? nullptr : &pool[lookup.second];
      EXPECT_EQ(map.findOrNull(lookup.first), expected) << lookup.first;
    }
    std::vector<int*> expected_distinct;
    for (int index : c.distinct) {
      expected_distinct.push_back(&pool[index]);
    }
    EXPECT_EQ(map.values(), expected_distinct);
  }
}

// A thread answers a name it looked up before from its last lookup: an insertion since, from
// any thread, and a map that took the place of another, must still be seen.
TEST(NamedObjectMap, ALookupSeesEveryInsertionSinceTheLastOne) {
  int pool[3] = {0, 0, 0};
  NamedObjectMap<int> map;
  EXPECT_EQ(map.findOrNull("Drone"), nullptr);
  map.insert("Drone", &pool[0]);
  EXPECT_EQ(map.findOrNull("Drone"), &pool[0]);
  EXPECT_EQ(map.findOrNull("Drone"), &pool[0]);
  std::thread([&] {
    map.insert("Drone", &pool[1]);
  }).join();
  EXPECT_EQ(map.findOrNull("Drone"), &pool[1]);
  EXPECT_EQ(map.findOrNull("Other"), nullptr);
  map.insert("Other", &pool[2]);
  EXPECT_EQ(map.findOrNull("Other"), &pool[2]);
  // A name too long for a thread to keep is looked up under the lock each time.
  const std::string long_name(100000, 'n');
  EXPECT_EQ(map.findOrNull(long_name), nullptr);
  map.insert(long_name, &pool[0]);
  EXPECT_EQ(map.findOrNull(long_name), &pool[0]);
  EXPECT_EQ(map.findOrNull("Other"), &pool[2]);

  // Two maps in turn, and a new map where the old one lay.
  NamedObjectMap<int> second;
  second.insert("Drone", &pool[2]);
  EXPECT_EQ(second.findOrNull("Drone"), &pool[2]);
  EXPECT_EQ(map.findOrNull("Drone"), &pool[1]);
  NamedObjectMap<int> copy(map);
  EXPECT_EQ(copy.findOrNull("Drone"), &pool[1]);
  alignas(NamedObjectMap<int>) unsigned char storage[sizeof(NamedObjectMap<int>)];
  auto* first = new (storage) NamedObjectMap<int>();
  first->insert("Drone", &pool[0]);
  EXPECT_EQ(first->findOrNull("Drone"), &pool[0]);
  first->~NamedObjectMap<int>();
  auto* replacement = new (storage) NamedObjectMap<int>();
  EXPECT_EQ(replacement->findOrNull("Drone"), nullptr);
  replacement->~NamedObjectMap<int>();
}

TEST(NamedObjectMap, NamesComeInAscendingByteOrder) {
  int object = 0;
  NamedObjectMap<int> map;
  for (const char* name : {"b", "B", "", "a", "b"}) {
    map.insert(name, &object);
  }
  EXPECT_EQ(map.names(), (std::vector<std::string>{"", "B", "a", "b"}));
}

TEST(SimApiRegistry, FilesApisAndAdaptersByVehicleName) {
  RecordingWorldSimApi world;
  StubVehicleApi api;
  RecordingVehicleSimApi drone("Drone1", &api);
  SimApiRegistry registry(&world);
  registry.insertVehicleApi("Drone1", &api);
  registry.insertVehicleSimApi("Drone1", &drone);

  EXPECT_EQ(registry.getWorldSimApi(), &world);
  EXPECT_EQ(registry.getVehicleApi("Drone1"), &api);
  EXPECT_EQ(registry.getVehicleSimApi("Drone1"), &drone);
  EXPECT_EQ(registry.getVehicleApi("Drone2"), nullptr);
  EXPECT_EQ(registry.getVehicleSimApi(""), nullptr);
  EXPECT_FALSE(registry.hasDefaultVehicle());
}

TEST(SimApiRegistry, DefaultVehicleThroughEitherMap) {
  StubVehicleApi api;
  RecordingVehicleSimApi vehicle("Cam");
  struct Case {
    const char* label;
    VehicleApiBase* api;
    VehicleSimInterface* sim_api;
    bool has_default;
  };
  const Case cases[] = {
      {"camera-only vehicle: null API, an adapter", nullptr, &vehicle, true},
      {"API without an adapter", &api, nullptr, true},
      {"both null", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimApiRegistry registry(nullptr);
    registry.insertVehicleApi("", c.api);
    registry.insertVehicleSimApi("", c.sim_api);
    EXPECT_EQ(registry.hasDefaultVehicle(), c.has_default);
    EXPECT_EQ(registry.getVehicleApi(""), c.api);
    EXPECT_EQ(registry.getVehicleSimApi(""), c.sim_api);
  }
}

// A vehicle added at run time: the game thread inserts while a worker looks names up.
TEST(SimApiRegistry, LookupsRunWhileVehiclesAreAdded) {
  constexpr int kVehicles = 200;
  std::vector<RecordingVehicleSimApi> vehicles(kVehicles);
  SimApiRegistry registry(nullptr);
  std::thread reader([&] {
    for (int i = 0; i < kVehicles; ++i) {
      // Either not there yet or the right adapter; never anything else.
      VehicleSimInterface* found = registry.getVehicleSimApi("v" + std::to_string(i));
      EXPECT_TRUE(found == nullptr || found == &vehicles[i]);
      registry.getVehicleSimApis().values();
    }
  });
  for (int i = 0; i < kVehicles; ++i) {
    registry.insertVehicleSimApi("v" + std::to_string(i), &vehicles[i]);
  }
  reader.join();
  EXPECT_EQ(registry.getVehicleSimApis().values().size(), static_cast<size_t>(kVehicles));
}

}  // namespace
}  // namespace qalt
