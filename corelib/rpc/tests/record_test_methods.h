/*
 * Binds small handlers by name to whatever binder it is given, such as the dispatcher of the byte
 * test or the server that the Python client talks to. One set sends arguments back so that
 * decoding and packing can be checked together; the other takes no arguments and builds one known
 * record per method. The handlers capture nothing and share no state, so an answer depends on the
 * arguments alone and calls may come in any order. The names are what callers and the byte table
 * use, so a renamed method must be renamed there too.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/physics/collision_info.h"
#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/rpc_body_state_records.h"
#include "corelib/rpc/rpc_camera_records.h"
#include "corelib/rpc/rpc_car_records.h"
#include "corelib/rpc/rpc_detection_records.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_image_records.h"
#include "corelib/rpc/rpc_mesh_records.h"
#include "corelib/rpc/rpc_sensor_records.h"
#include "corelib/rpc/tests/recording_car_api.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt::testing {

// Methods that read each argument kind and answer what arrived, passing records through their
// core values as a handler does (read, toCore, converting constructor, pack).
template <typename Binder>
void bindReadingMethods(Binder& binder) {
  // The lambda's parameter type selects the decoding under test and its return type the packing,
  // so both must stay the type in the method's name.
  bindWireMethod(binder, "read_int32", [](int32_t v) {
    return v;
  });
  bindWireMethod(binder, "read_uint32", [](uint32_t v) {
    return v;
  });
  bindWireMethod(binder, "read_uint8", [](uint8_t v) {
    return v;
  });
  bindWireMethod(binder, "read_bool", [](bool v) {
    return v;
  });
  // The value is held in single precision: 0.1 is answered as the nearest float, about
  // 0.1000000015, where read_double keeps the double.
  bindWireMethod(binder, "read_float", [](float v) {
    return v;
  });
  bindWireMethod(binder, "read_double", [](double v) {
    return v;
  });
  bindWireMethod(binder, "read_string", [](const std::string& v) {
    return v;
  });
  bindWireMethod(binder, "read_vec3f", [](const RpcVec3f& v) {
    return RpcVec3f(v.toCore());
  });
  bindWireMethod(binder, "read_pose", [](const RpcPose3D& v) {
    return RpcPose3D(v.toCore());
  });
  bindWireMethod(binder, "read_geo_point", [](const RpcGeoPoint& v) {
    return RpcGeoPoint(v.toCore());
  });
  bindWireMethod(binder, "read_kinematics", [](const RpcBodyKinematics& v) {
    return RpcBodyKinematics(v.toCore());
  });
  // The list converters keep length and order, so pose i of the answer is pose i of the request.
  bindWireMethod(binder, "read_pose_list", [](const std::vector<RpcPose3D>& poses) {
    return toRpcList<RpcPose3D>(toCoreList(poses));
  });
  bindWireMethod(binder, "read_string_list", [](const std::vector<std::string>& v) {
    return v;
  });
  // Three kinds in one call, answered as [number, list..., x, y, z].
  bindWireMethod(binder, "read_three",
                 [](float number, const std::vector<float>& list, const RpcVec3f& vector) {
                   // Braces make a list holding number; parentheses would take it as a length.
                   // With number 1, list [2, 3] and vector (4, 5, 6) the answer is [1, 2, 3, 4, 5,
                   // 6], and with an empty list it has four elements.
                   std::vector<float> all{number};
                   all.insert(all.end(), list.begin(), list.end());
                   all.insert(all.end(), {vector.x_val, vector.y_val, vector.z_val});
                   return all;
                 });
  // Each query answered by an image result that repeats it, as capture would fill one.
  bindWireMethod(binder, "read_queries", [](const std::vector<RpcImageQuery>& queries) {
    std::vector<ImageResult> results;
    for (const ImageQuery& query : toCoreList(queries)) {
      // Made anew for each query, so nothing carries over from the one before, and the fields not
      // copied below keep their defaults.
      ImageResult result;
      result.camera_name = query.camera_name;
      result.image_type = query.image_type;
      result.pixels_as_float = query.pixels_as_float;
      result.compress = query.compress;
      results.push_back(result);
    }
    return toRpcList<RpcImageResult>(results);
  });
  // Returns void, the one case here in which the binding gets no value to pack.
  bindWireMethod(binder, "nothing", [](int32_t) {});
}

// Methods that answer fixed records, for the byte table.
template <typename Binder>
void bindSampleMethods(Binder& binder) {
  // Fields that a sample does not set go out with their default values, so changing a default in a
  // core type changes the expected bytes as well.
  bindWireMethod(binder, "sample_vec3f", [] {
    return RpcVec3f(Vec3f(1, 2, -3.5f));
  });
  bindWireMethod(binder, "sample_identity_quatf", [] {
    return RpcQuatf(Quatf::Identity());
  });
  bindWireMethod(binder, "sample_default_pose", [] {
    return RpcPose3D(Pose3D());
  });
  bindWireMethod(binder, "sample_geo_point", [] {
    return RpcGeoPoint(GeoPoint(47.5, -122.25, 100));
  });
  bindWireMethod(binder, "sample_default_collision", [] {
    return RpcCollisionInfo(CollisionInfo());
  });
  bindWireMethod(binder, "sample_lidar", [] {
    LidarData data;
    // 2^40 does not fit in 32 bits, so the stamp needs msgpack's 64-bit integer form.
    data.time_stamp = TimePointNs{1} << 40;
    // Mixes integer sizes: in msgpack's shortest forms -1 and 0 take one byte each and 200 takes
    // two.
    data.segmentation = {-1, 200, 0};
    return RpcLidarData(data);
  });
  bindWireMethod(binder, "sample_barometer", [] {
    BarometerData data;
    data.time_stamp = 1'500'000'000;
    // These readings are exact in single precision (99,866 is below 2^24, 1013.25 ends in a
    // quarter), so rounding plays no part in the bytes.
    data.altitude = 122.0f;
    data.pressure = 99'866.0f;
    data.qnh = 1013.25f;
    return RpcBarometerData(data);
  });
  bindWireMethod(binder, "sample_gps", [] {
    GpsData data;
    data.time_stamp = 7;
    data.gnss.fix_type = GnssFixType::Fix3D;
    data.gnss.geo_point = GeoPoint(1.5, -2.5, 3);
    data.is_valid = true;
    return RpcGpsData(data);
  });
  bindWireMethod(binder, "sample_image_bytes", [] {
    ImageResult result;
    result.image_data_uint8 = {1, 2, 3};
    result.camera_position = Vec3f(1, 0, 0);
    result.camera_name = "front";
    result.time_stamp = 5;
    result.width = 3;
    result.height = 1;
    return RpcImageResult(result);
  });
  bindWireMethod(binder, "sample_image_floats", [] {
    ImageResult result;
    // Matches 20 x 15 pixels, and is past the 15 elements that a one-byte msgpack array header can
    // count.
    result.image_data_float.assign(300, 0.25f);
    result.camera_name = "depth";
    result.pixels_as_float = true;
    result.compress = false;
    result.width = 20;
    result.height = 15;
    result.image_type = ImageType::DepthPlanar;
    return RpcImageResult(result);
  });
  bindWireMethod(binder, "sample_camera_info", [] {
    CameraInfo info;
    info.fov = 90;
    // An identity matrix reads the same by rows and by columns, so these bytes cannot reveal a
    // transposed matrix; the record conversion test uses an asymmetric one for that.
    for (int i = 0; i < 4; ++i) {
      info.proj_mat.matrix[i][i] = 1;
    }
    return RpcCameraInfo(info);
  });
  bindWireMethod(binder, "sample_detection", [] {
    DetectedObject object;
    object.name = "Cube";
    object.geo_point = GeoPoint(1, 2, 3);
    object.box2D.min = Vec2f(1, 2);
    object.box2D.max = Vec2f(3, 4);
    object.box3D.min = Vec3f(-1, -1, -1);
    object.box3D.max = Vec3f(1, 1, 1);
    return RpcDetectedObject(object);
  });
  // Vertices and indices stay empty on purpose: that is the case in which the record puts a
  // placeholder element into a list.
  bindWireMethod(binder, "sample_empty_mesh", [] {
    MeshBuffers mesh;
    mesh.name = "m";
    return RpcMeshBuffers(mesh);
  });
  bindWireMethod(binder, "sample_default_car_controls", [] {
    return RpcCarControls(CarControls());
  });
  bindWireMethod(binder, "sample_reversing_car_state", [] {
    // Its values stand apart from the defaults, so a field lost in conversion would alter the
    // bytes, which a default record could not show.
    return RpcCarState(reversingCarState());
  });
}

}  // namespace qalt::testing
