// What the wire does not show: conversions to core values and the packing limit.
#include <sys/mman.h>

#include <cstdint>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/rpc_body_state_records.h"
#include "corelib/rpc/rpc_camera_records.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_mesh_records.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {
namespace {

// Quatf stores x, y, z, w; a conversion by memory position would rotate the components.
TEST(RecordConversions, QuaternionsConvertByComponentNameWithoutNormalising) {
  const RpcQuatf from_core(Quatf(0.1f, 0.2f, 0.3f, 0.4f));  // (w, x, y, z)
  EXPECT_EQ(from_core.w_val, 0.1f);
  EXPECT_EQ(from_core.x_val, 0.2f);
  EXPECT_EQ(from_core.y_val, 0.3f);
  EXPECT_EQ(from_core.z_val, 0.4f);

  RpcBodyKinematics record;
  record.orientation.w_val = 2;
  record.orientation.z_val = 0.5f;
  const Quatf back = record.toCore().orientation;
  EXPECT_EQ(back.w(), 2);
  EXPECT_EQ(back.x(), 0);
  EXPECT_EQ(back.y(), 0);
  EXPECT_EQ(back.z(), 0.5f);
}

TEST(RecordConversions, ListsKeepLengthAndOrder) {
  std::vector<RpcVec3f> records(3);
  for (int i = 0; i < 3; ++i) {
    records[i].x_val = static_cast<float>(i);
  }
  const std::vector<Vec3f> points = toCoreList(records);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[2].x(), 2);

  const std::vector<RpcGeoPoint> geo =
      toRpcList<RpcGeoPoint>(std::vector<GeoPoint>{GeoPoint(1, 2, 3), GeoPoint(4, 5, 6)});
  ASSERT_EQ(geo.size(), 2u);
  EXPECT_EQ(geo[0].latitude, 1);
  EXPECT_EQ(geo[1].altitude, 6);
  EXPECT_TRUE(toRpcList<RpcGeoPoint>(std::vector<GeoPoint>{}).empty());
}

// Row i of the wire matrix is row i of the core matrix; a symmetric matrix would not show it.
TEST(RecordConversions, ProjectionTravelsRowByRow) {
  CameraInfo info;
  info.proj_mat.matrix[0][1] = 2;
  info.proj_mat.matrix[3][2] = -1;
  msgpack::zone zone;
  const msgpack::object packed = RpcCameraInfo(info).pack(zone);
  const msgpack::object& rows = packed.via.map.ptr[2].val.via.map.ptr[0].val;
  ASSERT_EQ(rows.via.array.size, 4u);
  EXPECT_EQ(rows.via.array.ptr[0].via.array.ptr[1].via.f64, 2);
  EXPECT_EQ(rows.via.array.ptr[1].via.array.ptr[0].via.f64, 0);
  EXPECT_EQ(rows.via.array.ptr[3].via.array.ptr[2].via.f64, -1);
}

// The placeholder element goes only into an empty list.
TEST(RecordConversions, MeshWithGeometryKeepsExactlyIt) {
  MeshBuffers mesh;
  mesh.vertices = {1, 2, 3};
  mesh.indices = {0, 7};
  const RpcMeshBuffers record(mesh);
  EXPECT_EQ(record.vertices, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(record.indices, (std::vector<uint32_t>{0, 7}));
}

// A string of 2^32 bytes, mapped but never touched: packing refuses it before copying.
TEST(RecordConversions, StringBeyondTheWireLimitIsRefused) {
  constexpr std::size_t kBytes = (std::size_t{1} << 32);
  void* pages =
      ::mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  msgpack::zone zone;
  EXPECT_THAT(
      [&] {
        toWireObject(std::string_view(static_cast<const char*>(pages), kBytes), zone);
      },
      ::testing::ThrowsMessage<msgpack::container_size_overflow>("container size overflow"));
  ::munmap(pages, kBytes);
}

}  // namespace
}  // namespace qalt
