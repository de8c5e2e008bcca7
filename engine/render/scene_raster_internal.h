#pragma once

// Primary visibility by drawing the scene's shapes into the image's tiles: what the ray through
// each pixel centre meets first, found without tracing it. Internal to the renderer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "engine/collision/scene_snapshot.h"
#include "engine/collision/trace.h"
#include "engine/render/scene_renderer.h"

namespace engine::render_internal {

// The shapes of one snapshot as one view sees them, sorted into square tiles of the image.
// Triangles (meshes, boxes' faces, the plane's square) are drawn with their exact depth along
// each pixel's ray; spheres and cylinders are tested exactly at the pixels their box covers.
// Ties go to the shape first in the snapshot, then to the triangle first in the shape.
class FPrimaryRaster {
 public:
  // Null when the view is better traced: orthographic, or a closed shape may hold the near
  // plane (where a trace reports rays that start inside it).
  static std::unique_ptr<FPrimaryRaster> Make(const collision::SceneSnapshot& snapshot,
                                              const FRenderView& view, std::size_t tile_size);

  // The hit record tracing would give each pixel of tile `tile` (tiles numbered across, then
  // down): segments[n] is the ray through the centre of its n-th pixel, in rows within the
  // tile, hits[n] its hit. Any thread.
  void TileHits(std::size_t tile, const collision::TraceSegment* segments,
                collision::RayHit* hits) const;

  ~FPrimaryRaster();
  FPrimaryRaster(const FPrimaryRaster&) = delete;
  FPrimaryRaster& operator=(const FPrimaryRaster&) = delete;

  struct Triangle;
  struct Round;

 private:
  FPrimaryRaster(const collision::SceneSnapshot& snapshot, const FRenderView& view,
                 std::size_t tile_size);
  void AddShape(std::uint32_t shape_index);
  void AddTriangle(std::uint32_t shape_index, std::uint32_t primitive, const Eigen::Vector3d& a,
                   const Eigen::Vector3d& b, const Eigen::Vector3d& c);
  void Bin();
  // The nearest of a pixel's or point's shapes: an entry, its planar depth and, for a sphere
  // or cylinder, its exact time and normal.
  struct Nearest {
    std::uint32_t entry;
    double depth;
    double round_time;
    Eigen::Vector3f round_normal;
    bool round_inside;
  };
  void Resolve(const Nearest& nearest, double x, double y, const collision::TraceSegment& segment,
               collision::RayHit* hit) const;

  const collision::SceneSnapshot& snapshot_;
  FRenderView view_;
  Eigen::Vector3d forward_, right_, up_;
  double focal_ = 1.0;
  std::size_t tile_size_ = 16;
  std::size_t tiles_across_ = 0, tiles_down_ = 0;
  std::vector<Triangle> triangles_;
  std::vector<Round> rounds_;
  // Every triangle and round shape in the order they are drawn (kRoundBit marks a round one).
  std::vector<std::uint32_t> order_;
  // Per tile, the entries drawn into it in order (an entry below the triangle count is a
  // triangle, the others spheres and cylinders), as offsets into `entries_`.
  std::vector<std::uint32_t> tile_first_;
  std::vector<std::uint32_t> entries_;
};

}  // namespace engine::render_internal
