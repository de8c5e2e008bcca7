// Records that write their bytes directly must write exactly the bytes of their tree, whatever
// the values: every integer form by size and sign, float edge values, strings of each header.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "corelib/rpc/rpc_multirotor_records.h"
#include "corelib/rpc/wire_object_builder.h"
#include "mprpc/object_writer.h"

namespace qalt {
namespace {

std::string treeBytes(const RpcMultirotorState& record) {
  msgpack::zone zone;
  msgpack::sbuffer out;
  rpc::internal::write_object(out, record.pack(zone));
  return std::string(out.data(), out.size());
}

std::string replyBytes(const RpcMultirotorState& record) {
  const msgpack::object_handle reply = buildWireReply(record);
  msgpack::sbuffer out;
  rpc::internal::write_object(out, reply.get());
  return std::string(out.data(), out.size());
}

// Through a writer whose room starts at one byte, so that every field, fixed records among
// them, finds too little room and grows it.
std::string grownBytes(const RpcMultirotorState& record) {
  msgpack::zone zone;
  WireWriter out(zone, 1);
  record.write(out);
  return std::string(out.data(), out.size());
}

float signallingNan() {
  const uint32_t bits = 0x7fa00001U;
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

MultirotorState sample(int variant) {
  MultirotorState state;
  const float floats[] = {0.0f,
                          -0.0f,
                          1.0f,
                          -3.5e-40f,
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          signallingNan()};
  const float f = floats[variant % 8];
  const uint64_t wide[] = {
      0, 127, 128, 255, 256, 65535, 65536, 1ULL << 40, 0xffffffffULL, 0x100000000ULL, ~0ULL};
  const int32_t ids[] = {-1,     -32, -33, -128, -129,       -32768,
                         -32769, 0,   127, 128,  2147483647, -2147483647 - 1};
  state.kinematics_estimated.position = Vec3f(f, -f, 2.5f);
  state.kinematics_estimated.orientation = Quatf(f, 0.5f, -0.5f, 0.5f);
  state.kinematics_estimated.linear_velocity = Vec3f(f, f, f);
  state.kinematics_estimated.angular_acceleration = Vec3f(-1e30f, 1e-30f, f);
  state.gps_location = GeoPoint(variant % 2 ? std::nan("") : -33.25, 1e300, f);
  state.timestamp = wide[variant % 11];
  state.landed_state = variant % 2 ? LandedState::Flying : LandedState::Landed;
  state.rc_data.timestamp = wide[(variant + 3) % 11];
  state.rc_data.pitch = f;
  state.rc_data.switches = static_cast<uint16_t>(wide[variant % 11]);
  // fixstr, str 8, str 16, and once more than a reply's first block
  state.rc_data.vendor_id = std::string(variant == 89 ? 3000 : variant * 7 % 300, 'v');
  state.rc_data.is_valid = variant % 3 == 0;
  state.collision.has_collided = variant % 2 == 0;
  state.collision.object_name = std::string(variant * 11 % 40, 'n');
  state.collision.object_id = ids[variant % 12];
  state.collision.time_stamp = wide[(variant + 5) % 11];
  state.collision.penetration_depth = -f;
  return state;
}

TEST(RecordWriter, AStateWritesTheBytesOfItsTree) {
  for (int variant = 0; variant < 90; ++variant) {
    SCOPED_TRACE(variant);
    const RpcMultirotorState record(sample(variant));
    const std::string tree = treeBytes(record);
    EXPECT_EQ(replyBytes(record), tree);
    EXPECT_EQ(grownBytes(record), tree);
    // One whole value, which a client decodes.
    std::size_t offset = 0;
    msgpack::unpack(tree.data(), tree.size(), offset);
    EXPECT_EQ(offset, tree.size());
  }
}

// A thread keeps the bytes of the last state it wrote for the next one of the same values: a
// state that differs from the last in any one field, by as little as a zero's sign or a NaN's
// payload, must still write its own bytes, and one that is the same again must write the same.
TEST(RecordWriter, AStateDifferingFromTheLastInOneFieldWritesItsOwnBytes) {
  using Change = void (*)(MultirotorState&);
  const std::pair<const char*, Change> changes[] = {
      {"timestamp",
       [](MultirotorState& s) {
         s.timestamp += 1;
       }},
      {"position sign of zero",
       [](MultirotorState& s) {
         s.kinematics_estimated.position.z() = -0.0f;
       }},
      {"orientation",
       [](MultirotorState& s) {
         s.kinematics_estimated.orientation.w() = 0.25f;
       }},
      {"angular acceleration",
       [](MultirotorState& s) {
         s.kinematics_estimated.angular_acceleration.x() = 1.0f;
       }},
      {"latitude",
       [](MultirotorState& s) {
         s.gps_location.latitude = std::nextafter(-33.25, 0.0);
       }},
      {"altitude NaN payload",
       [](MultirotorState& s) {
         s.gps_location.altitude = signallingNan();
       }},
      {"landed state",
       [](MultirotorState& s) {
         s.landed_state = LandedState::Flying;
       }},
      {"rc timestamp",
       [](MultirotorState& s) {
         s.rc_data.timestamp = 1;
       }},
      {"rc right_z",
       [](MultirotorState& s) {
         s.rc_data.right_z = 0.5f;
       }},
      {"rc switches",
       [](MultirotorState& s) {
         s.rc_data.switches = 3;
       }},
      {"rc vendor",
       [](MultirotorState& s) {
         s.rc_data.vendor_id = "vendor";
       }},
      {"rc valid",
       [](MultirotorState& s) {
         s.rc_data.is_valid = true;
       }},
      {"collided",
       [](MultirotorState& s) {
         s.collision.has_collided = !s.collision.has_collided;
       }},
      {"impact point",
       [](MultirotorState& s) {
         s.collision.impact_point.y() = 2.0f;
       }},
      {"penetration",
       [](MultirotorState& s) {
         s.collision.penetration_depth = 0.125f;
       }},
      {"collision time",
       [](MultirotorState& s) {
         s.collision.time_stamp = 7;
       }},
      {"object name",
       [](MultirotorState& s) {
         s.collision.object_name = "Wall";
       }},
      {"object id",
       [](MultirotorState& s) {
         s.collision.object_id = 12;
       }},
      {"long object name",
       [](MultirotorState& s) {
         s.collision.object_name = std::string(300, 'w');
       }},
  };
  const MultirotorState base = sample(2);
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    MultirotorState changed = base;
    change(changed);
    // The base, the change, the change again, then the base again: each step either keeps or
    // differs from what the thread wrote last.
    const MultirotorState* const steps[] = {&base, &changed, &changed, &base};
    for (const MultirotorState* state : steps) {
      const RpcMultirotorState record(*state);
      const std::string tree = treeBytes(record);
      EXPECT_EQ(replyBytes(record), tree);
      EXPECT_EQ(grownBytes(record), tree);
    }
    EXPECT_NE(treeBytes(RpcMultirotorState(changed)), treeBytes(RpcMultirotorState(base)));
  }
}

// What a fixed record puts in one step: as many bytes as counted when compiled, and those of its
// tree.
template <typename Record>
void expectPutAsCountedAndAsItsTree(const Record& record) {
  char bytes[2 * kPutWireBytes<Record>];
  const char* end = putWire(bytes, record);
  EXPECT_EQ(static_cast<std::size_t>(end - bytes), kPutWireBytes<Record>);
  msgpack::zone zone;
  msgpack::sbuffer tree;
  rpc::internal::write_object(tree, record.pack(zone));
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(end - bytes)),
            std::string(tree.data(), tree.size()));
}

TEST(RecordWriter, AFixedRecordPutsTheBytesItCountsAndThoseOfItsTree) {
  expectPutAsCountedAndAsItsTree(RpcVec3f(Vec3f(1.0f, -0.0f, signallingNan())));
  expectPutAsCountedAndAsItsTree(RpcQuatf(Quatf(0.5f, -1e30f, 3.5e-40f, 1.0f)));
  expectPutAsCountedAndAsItsTree(RpcGeoPoint(GeoPoint(-33.25, 1e300, 120.5f)));
}

TEST(RecordWriter, AMapWithTooFewOrTooManyFieldsIsRefused) {
  msgpack::zone zone;
  WireWriter out(zone, 16);  // grown on the way
  WireMapWriter short_map(out, 2);
  short_map.add("a", 1.0f);
  EXPECT_THROW(short_map.build(), std::logic_error);
  WireMapWriter full_map(out, 1);
  full_map.add("a", 1.0f);
  EXPECT_THROW(full_map.add("b", 2.0f), std::logic_error);
}

}  // namespace
}  // namespace qalt
