// Records that write their bytes directly must write exactly the bytes of their tree, whatever
// the values: every integer form by size and sign, float edge values, strings of each header.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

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
