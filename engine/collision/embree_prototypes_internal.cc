#include "engine/collision/embree_prototypes_internal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/collision/triangle_collision_internal.h"
#include "engine/collision/unit_shapes_internal.h"

namespace engine::collision::internal {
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

void CopyHit(RTCHitN* from, RTCHitN* to, unsigned n, unsigned lane) {
  RTCHitN_Ng_x(to, n, lane) = RTCHitN_Ng_x(from, n, lane);
  RTCHitN_Ng_y(to, n, lane) = RTCHitN_Ng_y(from, n, lane);
  RTCHitN_Ng_z(to, n, lane) = RTCHitN_Ng_z(from, n, lane);
  RTCHitN_u(to, n, lane) = RTCHitN_u(from, n, lane);
  RTCHitN_v(to, n, lane) = RTCHitN_v(from, n, lane);
  RTCHitN_primID(to, n, lane) = RTCHitN_primID(from, n, lane);
  RTCHitN_geomID(to, n, lane) = RTCHitN_geomID(from, n, lane);
  RTCHitN_instID(to, n, lane, 0) = RTCHitN_instID(from, n, lane, 0);
}

// Runs the exact test for each active lane and keeps the hits the filters accept; `kOcclusion`
// selects the any-hit form, which marks an accepted lane with tfar = -inf.
template <UnitIntersector kIntersect, bool kOcclusion, typename Arguments>
void IntersectLanes(const Arguments* args, RTCRayN* rays, RTCHitN* hits) {
  const unsigned n = args->N;
  const unsigned inst_id = args->context->instID[0];
  const auto* context = reinterpret_cast<const ShapeQueryContext*>(args->context);
  if (context->passes_by != nullptr && context->passes_by(*context, inst_id)) {
    return;
  }
  // Every lane's candidate goes to the filters in one call. They see its distance in tfar; a
  // rejected one leaves its ray as it was.
  PotentialHits potential;
  float old_tfar[kMaxPacketWidth];
  int valid[kMaxPacketWidth] = {};
  bool any = false;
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
    WriteHit(local, args->geomID, inst_id, potential.packet(), n, lane);
    old_tfar[lane] = RTCRayN_tfar(rays, n, lane);
    RTCRayN_tfar(rays, n, lane) = static_cast<float>(local.t);
    valid[lane] = -1;
    any = true;
  }
  if (!any) {
    return;
  }
  // The filters clear the lanes they reject; remember which lanes had a candidate.
  int candidate[kMaxPacketWidth];
  std::copy(valid, valid + n, candidate);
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
  for (unsigned lane = 0; lane < n; ++lane) {
    if (candidate[lane] != -1) {
      continue;
    }
    if (valid[lane] != -1) {
      RTCRayN_tfar(rays, n, lane) = old_tfar[lane];
    } else if constexpr (kOcclusion) {
      RTCRayN_tfar(rays, n, lane) = -std::numeric_limits<float>::infinity();
    } else {
      CopyHit(potential.packet(), hits, n, lane);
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

void UnitBoundsCallback(const RTCBoundsFunctionArguments* args) {
  RTCBounds* bounds = args->bounds_o;
  bounds->lower_x = bounds->lower_y = bounds->lower_z = -1.0F;
  bounds->upper_x = bounds->upper_y = bounds->upper_z = 1.0F;
}

// A closed unit shape as a user geometry with its exact test, uncommitted.
template <UnitIntersector kIntersect>
GeometryRef NewExactShape(RTCDevice device) {
  GeometryRef geometry(rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER));
  rtcSetGeometryUserPrimitiveCount(geometry.get(), 1);
  rtcSetGeometryBoundsFunction(geometry.get(), &UnitBoundsCallback, nullptr);
  rtcSetGeometryIntersectFunction(geometry.get(), &IntersectCallback<kIntersect>);
  rtcSetGeometryOccludedFunction(geometry.get(), &OccludedCallback<kIntersect>);
  return geometry;
}

// The plane's square as one native quad, uncommitted: it has no inside to report, so it needs
// no exact test, and Embree traces a quad far faster than it calls back.
GeometryRef NewUnitSquare(RTCDevice device) {
  GeometryRef geometry(rtcNewGeometry(device, RTC_GEOMETRY_TYPE_QUAD));
  auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
      geometry.get(), RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 4));
  auto* indices = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(
      geometry.get(), RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT4, 4 * sizeof(std::uint32_t), 1));
  ThrowIfEmbreeFailed(device, "allocate the unit square");
  constexpr float kCorners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::memcpy(vertices + 3 * i, kCorners[i], sizeof(kCorners[i]));
    indices[i] = i;
  }
  return geometry;
}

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

GeometryRef InstancePool::Take(RTCScene prototype) {
  GeometryRef geometry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto same = free_.find(prototype);
    if (same != free_.end() && !same->second.empty()) {
      geometry = std::move(same->second.back());
      same->second.pop_back();
      --free_count_;
      return geometry;
    }
    // One of another prototype, rather than a new one.
    for (auto& [other, geometries] : free_) {
      if (!geometries.empty()) {
        geometry = std::move(geometries.back());
        geometries.pop_back();
        --free_count_;
        break;
      }
    }
  }
  if (!geometry) {
    geometry = GeometryRef(rtcNewGeometry(device_.get(), RTC_GEOMETRY_TYPE_INSTANCE));
  }
  rtcSetGeometryInstancedScene(geometry.get(), prototype);
  return geometry;
}

void InstancePool::Give(GeometryRef geometry, RTCScene prototype) {
  if (!geometry) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (free_count_ < kMaxFree) {
    free_[prototype].push_back(std::move(geometry));
    ++free_count_;
    return;
  }
  lock.unlock();
  // Freed here, outside the lock.
}

EmbreePrototypes::EmbreePrototypes() : device_(rtcNewDevice("threads=1")) {
  if (!device_) {
    throw std::runtime_error(std::string("cannot start the Embree ray tracer: ") +
                             EmbreeErrorName(rtcGetDeviceError(nullptr)));
  }
  instance_pool_ = std::make_shared<InstancePool>(device_);
  rtcSetDeviceErrorFunction(device_.get(), &RecordEmbreeError, nullptr);
  for (UnitShapeKind kind : {UnitShapeKind::kBox, UnitShapeKind::kSphere, UnitShapeKind::kCylinder,
                             UnitShapeKind::kPlane}) {
    unit_scenes_[static_cast<int>(kind)] = BuildUnitScene(kind);
  }
}

SceneRef EmbreePrototypes::BuildUnitScene(UnitShapeKind kind) {
  GeometryRef geometry;
  switch (kind) {
    case UnitShapeKind::kBox:
      geometry = NewExactShape<&IntersectUnitBox>(device_.get());
      break;
    case UnitShapeKind::kSphere:
      geometry = NewExactShape<&IntersectUnitSphere>(device_.get());
      break;
    case UnitShapeKind::kCylinder:
      geometry = NewExactShape<&IntersectUnitCylinder>(device_.get());
      break;
    case UnitShapeKind::kPlane:
      geometry = NewUnitSquare(device_.get());
      break;
  }
  rtcSetGeometryMask(geometry.get(), 0xFFFFFFFFU);
  rtcCommitGeometry(geometry.get());

  // Robust mode makes the quad's test watertight: no ray slips through its diagonal.
  SceneRef scene(rtcNewScene(device_.get()));
  rtcSetSceneFlags(scene.get(), RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION |
                                    (kind == UnitShapeKind::kPlane ? RTC_SCENE_FLAG_ROBUST
                                                                   : RTC_SCENE_FLAG_NONE));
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
  meshes_.emplace(mesh.get(), MeshEntry{mesh, scene, Eigen::Vector3d::Zero(), nullptr});
  return scene;
}

std::shared_ptr<const TriangleCollision> EmbreePrototypes::MeshTriangles(
    const std::shared_ptr<const TriangleMesh>& mesh, const Eigen::Vector3d& scale) {
  MeshScene(mesh);
  MeshEntry& entry = meshes_.at(mesh.get());
  if (entry.triangles == nullptr || entry.triangles_scale != scale) {
    entry.triangles = std::make_shared<const TriangleCollision>(*mesh, scale);
    entry.triangles_scale = scale;
  }
  return entry.triangles;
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

}  // namespace engine::collision::internal

#if defined(__SANITIZE_THREAD__)
// Embree starts TBB's worker threads even when it builds on the calling thread, and TSan cannot
// see TBB's own synchronisation (the library is not instrumented). Only races whose accesses are
// made by TBB itself are passed over; every access from this project's code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so\n"
         "race:libtbb.so\n";
}
#endif
