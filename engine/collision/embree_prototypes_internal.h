#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "engine/collision/embree_ref_internal.h"
#include "engine/collision/triangle_mesh.h"

namespace engine::collision::internal {

class TriangleCollision;

// The unit shapes: boxes, spheres and cylinders are Embree user geometry with the exact tests of
// unit_shapes_internal.h, the plane's square [-1, 1]^2 at z = 0 a native quad.
enum class UnitShapeKind : std::uint8_t { kBox, kSphere, kCylinder, kPlane };

// Marks, in a hit's primID, a ray that started inside a closed unit shape.
constexpr unsigned kStartedInsidePrimitive = 1;

// The head of the Embree context of every trace on these prototypes. A unit shape's callback
// first asks `passes_by` whether the query would reject every hit on the instance anyway (its
// actor is ignored), which spares the exact test and the filter call: a vehicle's own body around
// its sensors is met by each of their traces.
struct ShapeQueryContext {
  RTCIntersectContext rtc;
  // Null when the query passes no actor by.
  bool (*passes_by)(const ShapeQueryContext& context, unsigned instance_id) = nullptr;
};
static_assert(std::is_standard_layout_v<ShapeQueryContext>, "the Embree context must come first");

// Instance geometries of components that are gone, to place anew: a moving component takes a new
// form every frame, and Embree's making and freeing of a geometry cost more than placing one
// again. Any thread may give (a form is freed where its last snapshot is dropped); a geometry
// given is attached to no scene.
// Each geometry is kept with the prototype it instances, so that one taken for the same
// prototype again need not be pointed at it anew.
class InstancePool {
 public:
  explicit InstancePool(DeviceRef device) : device_(std::move(device)) {}
  // A free instance geometry of `prototype`, or another made to instance it.
  GeometryRef Take(RTCScene prototype);
  // `prototype` is the scene the geometry instances (which it keeps alive).
  void Give(GeometryRef geometry, RTCScene prototype);

 private:
  // Enough for every moving component of a frame or two; beyond it geometries are freed.
  static constexpr std::size_t kMaxFree = 1U << 14U;
  const DeviceRef device_;
  std::mutex mutex_;
  // By the prototype each instances; free_count_ of them in all.
  std::unordered_map<RTCScene, std::vector<GeometryRef>> free_;
  std::size_t free_count_ = 0;
};

// The Embree device and the immutable scenes that component instances point at: one per unit
// shape and one per triangle mesh. Not thread-safe; the scene's writer lock guards it. The
// scenes it hands out stay valid while referenced, whatever happens to the library.
class EmbreePrototypes {
 public:
  // Throws std::runtime_error when Embree cannot start.
  EmbreePrototypes();

  RTCDevice device() const { return device_.get(); }
  DeviceRef device_ref() const { return device_; }
  const std::shared_ptr<InstancePool>& instance_pool() const { return instance_pool_; }
  RTCScene unit_scene(UnitShapeKind kind) const {
    return unit_scenes_[static_cast<int>(kind)].get();
  }
  // The triangle scene of `mesh`, built on first use and shared while the mesh lives.
  SceneRef MeshScene(const std::shared_ptr<const TriangleMesh>& mesh);
  // The collision triangles of `mesh` at `scale`, likewise (the last scale asked for is kept).
  std::shared_ptr<const TriangleCollision> MeshTriangles(
      const std::shared_ptr<const TriangleMesh>& mesh, const Eigen::Vector3d& scale);

 private:
  struct MeshEntry {
    std::weak_ptr<const TriangleMesh> mesh;
    SceneRef scene;
    Eigen::Vector3d triangles_scale = Eigen::Vector3d::Zero();
    std::shared_ptr<const TriangleCollision> triangles;
  };

  SceneRef BuildUnitScene(UnitShapeKind kind);
  SceneRef BuildMeshScene(const TriangleMesh& mesh);

  DeviceRef device_;
  std::shared_ptr<InstancePool> instance_pool_;
  std::array<SceneRef, 4> unit_scenes_;
  std::unordered_map<const TriangleMesh*, MeshEntry> meshes_;
};

}  // namespace engine::collision::internal
