#include "engine/scene/embree_prototypes_internal.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/scene/unit_shapes_internal.h"

namespace engine::internal {
namespace {

// The message of the calling thread's latest Embree error, for the exception text.
thread_local std::string embree_error_message;

void RecordEmbreeError(void* /*user*/, RTCError /*code*/, const char* message) {
  embree_error_message = message != nullptr ? message : "";
}

const char* EmbreeErrorName(RTCError code) {
  switch (code) {
    case RTC_ERROR_NONE:
      return "no error";
    case RTC_ERROR_UNKNOWN:
      return "unknown error";
    case RTC_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION:
      return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU:
      return "unsupported CPU";
    case RTC_ERROR_CANCELLED:
      return "cancelled";
  }
  return "unrecognised error";
}

using UnitIntersector = bool (*)(const Eigen::Vector3d&, const Eigen::Vector3d&, double, double,
                                 LocalHit*);

// Largest packet width Embree hands to user geometry callbacks.
constexpr unsigned kMaxPacketWidth = 16;

// The hit to offer the query's filters, as one lane of an N-wide packet.
struct alignas(64) PotentialHits {
  RTCHitNt<kMaxPacketWidth> storage;
  RTCHitN* packet() { return reinterpret_cast<RTCHitN*>(&storage); }
};

void WriteHit(const LocalHit& local, unsigned geom_id, unsigned inst_id, RTCHitN* hits, unsigned n,
              unsigned lane) {
  RTCHitN_Ng_x(hits, n, lane) = static_cast<float>(local.normal.x());
  RTCHitN_Ng_y(hits, n, lane) = static_cast<float>(local.normal.y());
  RTCHitN_Ng_z(hits, n, lane) = static_cast<float>(local.normal.z());
  RTCHitN_u(hits, n, lane) = 0.0F;
  RTCHitN_v(hits, n, lane) = 0.0F;
  RTCHitN_primID(hits, n, lane) = local.started_inside ? kStartedInsidePrimitive : 0;
  RTCHitN_geomID(hits, n, lane) = geom_id;
  RTCHitN_instID(hits, n, lane, 0) = inst_id;
}

// Runs the exact test for each active lane and keeps the hits the filters accept; `kOcclusion`
// selects the any-hit form, which marks an accepted lane with tfar = -inf.
template <UnitIntersector kIntersect, bool kOcclusion, typename Arguments>
void IntersectLanes(const Arguments* args, RTCRayN* rays, RTCHitN* hits) {
  const unsigned n = args->N;
  for (unsigned lane = 0; lane < n; ++lane) {
    if (args->valid[lane] != -1) {
      continue;
    }
    const Eigen::Vector3d origin(RTCRayN_org_x(rays, n, lane), RTCRayN_org_y(rays, n, lane),
                                 RTCRayN_org_z(rays, n, lane));
    const Eigen::Vector3d direction(RTCRayN_dir_x(rays, n, lane), RTCRayN_dir_y(rays, n, lane),
                                    RTCRayN_dir_z(rays, n, lane));
    LocalHit local;
    if (!kIntersect(origin, direction, RTCRayN_tnear(rays, n, lane), RTCRayN_tfar(rays, n, lane),
                    &local)) {
      continue;
    }
    // The filters see the candidate's distance in tfar; a rejected one leaves the ray as it was.
    PotentialHits potential;
    WriteHit(local, args->geomID, args->context->instID[0], potential.packet(), n, lane);
    int valid[kMaxPacketWidth] = {};
    valid[lane] = -1;
    const float old_tfar = RTCRayN_tfar(rays, n, lane);
    RTCRayN_tfar(rays, n, lane) = static_cast<float>(local.t);
    RTCFilterFunctionNArguments filter_args;
    filter_args.valid = valid;
    filter_args.geometryUserPtr = args->geometryUserPtr;
    filter_args.context = args->context;
    filter_args.ray = rays;
    filter_args.hit = potential.packet();
    filter_args.N = n;
    if constexpr (kOcclusion) {
      rtcFilterOcclusion(args, &filter_args);
    } else {
      rtcFilterIntersection(args, &filter_args);
    }
    if (valid[lane] != -1) {
      RTCRayN_tfar(rays, n, lane) = old_tfar;
    } else if constexpr (kOcclusion) {
      RTCRayN_tfar(rays, n, lane) = -std::numeric_limits<float>::infinity();
    } else {
      WriteHit(local, args->geomID, args->context->instID[0], hits, n, lane);
    }
  }
}

template <UnitIntersector kIntersect>
void IntersectCallback(const RTCIntersectFunctionNArguments* args) {
  RTCRayN* rays = RTCRayHitN_RayN(args->rayhit, args->N);
  RTCHitN* hits = RTCRayHitN_HitN(args->rayhit, args->N);
  IntersectLanes<kIntersect, false>(args, rays, hits);
}

template <UnitIntersector kIntersect>
void OccludedCallback(const RTCOccludedFunctionNArguments* args) {
  IntersectLanes<kIntersect, true>(args, args->ray, nullptr);
}

template <int kFlatAxis>
void UnitBoundsCallback(const RTCBoundsFunctionArguments* args) {
  RTCBounds* bounds = args->bounds_o;
  // A flat shape gets a sliver of thickness so the box tests never see an empty interval.
  constexpr float kSliver = 1e-3F;
  bounds->lower_x = kFlatAxis == 0 ? -kSliver : -1.0F;
  bounds->lower_y = kFlatAxis == 1 ? -kSliver : -1.0F;
  bounds->lower_z = kFlatAxis == 2 ? -kSliver : -1.0F;
  bounds->upper_x = kFlatAxis == 0 ? kSliver : 1.0F;
  bounds->upper_y = kFlatAxis == 1 ? kSliver : 1.0F;
  bounds->upper_z = kFlatAxis == 2 ? kSliver : 1.0F;
}

constexpr int kNotFlat = -1;

}  // namespace

void ThrowIfEmbreeFailed(RTCDevice device, const char* action) {
  const RTCError code = rtcGetDeviceError(device);
  if (code != RTC_ERROR_NONE) {
    std::string message = std::string("Embree failed to ") + action + ": " + EmbreeErrorName(code);
    if (!embree_error_message.empty()) {
      message += " (" + embree_error_message + ")";
      embree_error_message.clear();
    }
    throw std::runtime_error(message);
  }
}

EmbreePrototypes::EmbreePrototypes() : device_(rtcNewDevice("threads=1")) {
  if (!device_) {
    throw std::runtime_error(std::string("cannot start the Embree ray tracer: ") +
                             EmbreeErrorName(rtcGetDeviceError(nullptr)));
  }
  rtcSetDeviceErrorFunction(device_.get(), &RecordEmbreeError, nullptr);
  for (UnitShapeKind kind : {UnitShapeKind::kBox, UnitShapeKind::kSphere, UnitShapeKind::kCylinder,
                             UnitShapeKind::kPlane}) {
    unit_scenes_[static_cast<int>(kind)] = BuildUnitScene(kind);
  }
}

SceneRef EmbreePrototypes::BuildUnitScene(UnitShapeKind kind) {
  GeometryRef geometry(rtcNewGeometry(device_.get(), RTC_GEOMETRY_TYPE_USER));
  rtcSetGeometryUserPrimitiveCount(geometry.get(), 1);
  switch (kind) {
    case UnitShapeKind::kBox:
      rtcSetGeometryBoundsFunction(geometry.get(), &UnitBoundsCallback<kNotFlat>, nullptr);
      rtcSetGeometryIntersectFunction(geometry.get(), &IntersectCallback<&IntersectUnitBox>);
      rtcSetGeometryOccludedFunction(geometry.get(), &OccludedCallback<&IntersectUnitBox>);
      break;
    case UnitShapeKind::kSphere:
      rtcSetGeometryBoundsFunction(geometry.get(), &UnitBoundsCallback<kNotFlat>, nullptr);
      rtcSetGeometryIntersectFunction(geometry.get(), &IntersectCallback<&IntersectUnitSphere>);
      rtcSetGeometryOccludedFunction(geometry.get(), &OccludedCallback<&IntersectUnitSphere>);
      break;
    case UnitShapeKind::kCylinder:
      rtcSetGeometryBoundsFunction(geometry.get(), &UnitBoundsCallback<kNotFlat>, nullptr);
      rtcSetGeometryIntersectFunction(geometry.get(), &IntersectCallback<&IntersectUnitCylinder>);
      rtcSetGeometryOccludedFunction(geometry.get(), &OccludedCallback<&IntersectUnitCylinder>);
      break;
    case UnitShapeKind::kPlane:
      rtcSetGeometryBoundsFunction(geometry.get(), &UnitBoundsCallback<2>, nullptr);
      rtcSetGeometryIntersectFunction(geometry.get(), &IntersectCallback<&IntersectUnitPlane>);
      rtcSetGeometryOccludedFunction(geometry.get(), &OccludedCallback<&IntersectUnitPlane>);
      break;
  }
  rtcSetGeometryMask(geometry.get(), 0xFFFFFFFFU);
  rtcCommitGeometry(geometry.get());

  SceneRef scene(rtcNewScene(device_.get()));
  rtcSetSceneFlags(scene.get(), RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
  rtcAttachGeometry(scene.get(), geometry.get());
  rtcCommitScene(scene.get());
  ThrowIfEmbreeFailed(device_.get(), "build a unit shape");
  return scene;
}

SceneRef EmbreePrototypes::MeshScene(const std::shared_ptr<const TriangleMesh>& mesh) {
  // Drop entries whose mesh is gone, so a new mesh at a reused address is not mistaken for one.
  for (auto it = meshes_.begin(); it != meshes_.end();) {
    it = it->second.mesh.expired() ? meshes_.erase(it) : std::next(it);
  }
  auto found = meshes_.find(mesh.get());
  if (found != meshes_.end()) {
    return found->second.scene;
  }
  SceneRef scene = BuildMeshScene(*mesh);
  meshes_.emplace(mesh.get(), MeshEntry{mesh, scene});
  return scene;
}

SceneRef EmbreePrototypes::BuildMeshScene(const TriangleMesh& mesh) {
  GeometryRef geometry(rtcNewGeometry(device_.get(), RTC_GEOMETRY_TYPE_TRIANGLE));
  // Embree keeps its own copy, so its scenes never point into a mesh that may be freed first.
  auto* vertices = static_cast<float*>(
      rtcSetNewGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                              3 * sizeof(float), mesh.vertices().size()));
  auto* indices = static_cast<std::uint32_t*>(
      rtcSetNewGeometryBuffer(geometry.get(), RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                              3 * sizeof(std::uint32_t), mesh.triangles().size()));
  ThrowIfEmbreeFailed(device_.get(), "allocate a triangle mesh");
  for (std::size_t i = 0; i < mesh.vertices().size(); ++i) {
    std::memcpy(vertices + 3 * i, mesh.vertices()[i].data(), 3 * sizeof(float));
  }
  std::memcpy(indices, mesh.triangles().data(),
              mesh.triangles().size() * 3 * sizeof(std::uint32_t));
  rtcSetGeometryMask(geometry.get(), 0xFFFFFFFFU);
  rtcCommitGeometry(geometry.get());

  SceneRef scene(rtcNewScene(device_.get()));
  rtcSetSceneFlags(scene.get(), RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION | RTC_SCENE_FLAG_ROBUST);
  rtcAttachGeometry(scene.get(), geometry.get());
  rtcCommitScene(scene.get());
  ThrowIfEmbreeFailed(device_.get(), "build a triangle mesh");
  return scene;
}

}  // namespace engine::internal

#if defined(__SANITIZE_THREAD__)
// Embree starts TBB's worker threads even when it builds on the calling thread, and TSan cannot
// see TBB's own synchronisation (the library is not instrumented). Only races whose accesses are
// made by TBB itself are passed over; every access from this project's code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so\n"
         "race:libtbb.so\n";
}
#endif
