/*
 * Finds what the primary rays of a perspective view hit by rasterizing the scene instead of
 * tracing each ray. Make projects every shape into screen triangles, or into pixel rectangles for
 * spheres and cylinders, and Bin then sorts them into tiles. TileHits takes one tile, keeps the
 * nearest entry per pixel and has Resolve turn each winner into a RayHit. After Make the raster is
 * only read, and the per-tile buffers are thread_local, so threads can take different tiles at
 * once.
 */
#include "engine/render/scene_raster_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/render/render_constants.h"

namespace engine::render_internal {
namespace {

using collision::RenderedShape;

// An entry is an index with this top bit telling which list it points into: 0x80000002 is
// rounds_[2], while 2 is triangles_[2]. Both lists must therefore stay below 2^31 items.
constexpr std::uint32_t kRoundBit = 0x80000000U;
// This value has kRoundBit set as well, so it must be tested for before that bit is.
constexpr std::uint32_t kNobody = 0xFFFFFFFFU;

struct ScreenPoint {
  double x, y;
};

// Orders points by x, then by y, so that two triangles naming an edge from opposite ends start
// from the same endpoint.
bool Before(const ScreenPoint& p, const ScreenPoint& q) {
  return p.x < q.x || (p.x == q.x && p.y < q.y);
}

// The edge function of p → q, e(x, y) = a x + b y + c, positive inside a triangle wound with a
// positive area (x right, y down). Its coefficients come from the endpoints in one fixed order
// and are negated for the other direction, so an edge two triangles share gives exactly opposite
// values in them and no pixel centre falls between. A centre exactly on the edge belongs to one
// direction only (`takes`), so a shared edge's centres are drawn once.
struct Edge {
  // For p = (0, 0) and q = (4, 0) these are 0, 4 and 0, so e = 4y: positive below the edge, where
  // y grows. That direction does not take centres lying on the edge; the one from q to p does.
  double a, b, c;
  bool takes;
  // Beyond this the sign of e is sure whatever the rounding.
  double margin;

  Edge() = default;
  Edge(const ScreenPoint& p, const ScreenPoint& q) {
    const bool ordered = Before(p, q);
    const ScreenPoint& s = ordered ? p : q;
    const ScreenPoint& e = ordered ? q : p;
    a = -(e.y - s.y);
    b = e.x - s.x;
    c = (e.y - s.y) * s.x - (e.x - s.x) * s.y;
    if (!ordered) {
      a = -a;
      b = -b;
      c = -c;
    }
    takes = q.y > p.y || (q.y == p.y && q.x < p.x);
    // It grows with the coefficients and the coordinates, as rounding does, and its factor of 1e-9
    // is far above the relative rounding of a double, about 1e-16.
    margin = 1e-9 * (std::fabs(a) + std::fabs(b) + 1.0) * (std::fabs(s.x) + std::fabs(s.y) + 1.0) +
             1e-9 * std::fabs(c);
  }
  // Adds b y + c first, the same grouping as Row followed by RowAt, so the corner test and the
  // pixel loop evaluate an edge alike.
  double At(double x, double y) const { return a * x + (b * y + c); }
  double RowAt(double x, double row) const { return a * x + row; }
  double Row(double y) const { return b * y + c; }
};

bool Covers(double e, bool takes) {
  return e > 0.0 || (e == 0.0 && takes);
}

// The pixels whose centres lie in [lo, hi] along an axis of `size` pixels, clamped to the image.
bool PixelSpan(double lo, double hi, int32_t size, int32_t* first, int32_t* last) {
  // Written as negated comparisons so that a NaN bound fails too.
  if (!(hi >= 0.0) || !(lo <= size) || !(lo <= hi))
    return false;
  // Pixel i has its centre at i + 0.5, so 2.3 to 5.5 gives pixels 2 to 5. The bounds are first
  // limited to just outside the image, which keeps huge values from overflowing the conversion to
  // int32_t.
  const double a = std::ceil(std::max(lo, -1.0) - 0.5);
  const double b = std::floor(std::min(hi, static_cast<double>(size) + 1.0) - 0.5);
  *first = std::max(0, static_cast<int32_t>(a));
  *last = std::min(size - 1, static_cast<int32_t>(b));
  // False when the span falls between two centres: 2.6 to 3.4 gives first 3 and last 2.
  return *first <= *last;
}

}  // namespace

// One screen triangle left after near-plane clipping. Two pieces of the same source triangle have
// their own edges and pixel bounds but share its plane, corner and normal, so depth and
// barycentrics come out as for the unclipped triangle.
struct FPrimaryRaster::Triangle {
  std::array<Edge, 3> edges;
  // Along the ray through pixel centre (x, y) the plane lies at planar depth k / (a x + b y + c).
  double a, b, c, k;
  // For barycentric coordinates, in the camera frame: the first corner, the edges from it to
  // the second and third, their cross product and its squared length, worked out once rather
  // than for every pixel the triangle resolves.
  Eigen::Vector3d corner, e1, e2, cross;
  double cross_norm2;
  Eigen::Vector3f normal;  // world, unit, either side
  std::uint32_t shape, primitive;
  // The pixel rectangle, both ends included and already within the image.
  int32_t min_u, max_u, min_v, max_v;
};

// A sphere or cylinder. It has no edges to test: the rectangle only limits which pixels intersect
// the exact shape with their rays.
struct FPrimaryRaster::Round {
  std::uint32_t shape;
  int32_t min_u, max_u, min_v, max_v;
};

FPrimaryRaster::FPrimaryRaster(const collision::SceneSnapshot& snapshot, const FRenderView& view,
                               std::size_t tile_size)
    : snapshot_(snapshot), view_(view), tile_size_(tile_size) {
  const Eigen::Matrix3d m = view.rotation.normalized().toRotationMatrix();
  // The rotation's columns are the view's axes in the world: x forward, y right, z up.
  // Camera-frame points below use the same order, so their x is the planar depth.
  forward_ = m.col(0);
  right_ = m.col(1);
  up_ = m.col(2);
  focal_ = view.FocalLength();
  // Rounded up, so a partial tile covers the rest: 100 pixels in tiles of 32 make 4, the last one
  // 4 pixels wide.
  tiles_across_ = (static_cast<std::size_t>(view.width) + tile_size - 1) / tile_size;
  tiles_down_ = (static_cast<std::size_t>(view.height) + tile_size - 1) / tile_size;
}

FPrimaryRaster::~FPrimaryRaster() = default;

// Builds the whole raster, or gives null for a view it does not handle: orthographic, without
// pixels, with an eye that is not finite, or too near a solid. Callers must be ready for null.
std::unique_ptr<FPrimaryRaster> FPrimaryRaster::Make(const collision::SceneSnapshot& snapshot,
                                                     const FRenderView& view,
                                                     std::size_t tile_size) {
  if (view.orthographic || view.width <= 0 || view.height <= 0 || !view.location.allFinite())
    return nullptr;
  // The near plane's rectangle lies within this distance of the eye.
  const double f = view.FocalLength();
  // Half the view's size at depth 1. When both are 1, a corner of the near rectangle lies at
  // sqrt(3), about 1.73, times the near distance.
  const double half_w = 0.5 * view.width / f, half_h = 0.5 * view.height / f;
  const double reach = kNearClippingPlane * std::sqrt(1.0 + half_w * half_w + half_h * half_h);
  for (const RenderedShape& shape : snapshot.rendered_shapes()) {
    // Planes and meshes are surfaces that clipping can cut anywhere. Boxes, spheres and cylinders
    // are solids, and the check below keeps the near plane, where the rays start, out of them.
    if (shape.kind == RenderedShape::Kind::kPlane || shape.kind == RenderedShape::Kind::kMesh)
      continue;
    Eigen::AlignedBox3d box;
    for (int corner = 0; corner < 8; ++corner) {
      box.extend(shape.to_world *
                 Eigen::Vector3d(corner & 1 ? 1 : -1, corner & 2 ? 1 : -1, corner & 4 ? 1 : -1));
    }
    // The distance is zero when the eye is inside the box, so that case gives up too. One such
    // solid rules out the raster for the whole view.
    if (box.exteriorDistance(view.location) <= 2.0 * reach)
      return nullptr;
  }
  std::unique_ptr<FPrimaryRaster> raster(new FPrimaryRaster(snapshot, view, tile_size));
  const auto& shapes = snapshot.rendered_shapes();
  std::size_t triangles = 0;
  for (const RenderedShape& shape : shapes) {
    // An estimate for reserving only: 12 is a box's six faces of two triangles, more than the
    // other shapes need. Clipping can split a triangle in two, so the lists may still grow.
    triangles += shape.kind == RenderedShape::Kind::kMesh ? shape.mesh->triangles().size() : 12;
  }
  raster->triangles_.reserve(triangles);
  raster->order_.reserve(triangles + shapes.size());
  // Shapes are added in snapshot order. Binning keeps that order and the depth tests are strict,
  // so of two surfaces at equal depth the earlier one wins.
  for (std::uint32_t i = 0; i < shapes.size(); ++i) raster->AddShape(i);
  // Needs the complete order_, so it comes after the last shape.
  raster->Bin();
  return raster;
}

void FPrimaryRaster::AddShape(std::uint32_t shape_index) {
  const RenderedShape& shape = snapshot_.rendered_shapes()[shape_index];
  // Its box in the camera frame: nothing to draw when it lies wholly before the near plane,
  // beyond the far distance or beside the view.
  Eigen::AlignedBox3d local_box(Eigen::Vector3d::Constant(-1), Eigen::Vector3d::Constant(1));
  if (shape.kind == RenderedShape::Kind::kMesh)
    local_box = shape.mesh->bounds().cast<double>();
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double lo_u = min_x, hi_u = -min_x, lo_v = min_x, hi_v = -min_x;
  for (int corner = 0; corner < 8; ++corner) {
    const Eigen::Vector3d p =
        shape.to_world * local_box.corner(static_cast<Eigen::AlignedBox3d::CornerType>(corner));
    const Eigen::Vector3d d = p - view_.location;
    const double x = d.dot(forward_), y = d.dot(right_), z = d.dot(up_);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    // A corner at or behind the eye has no projection. The bounds are then incomplete, but they
    // are used only when every corner is beyond the near plane.
    if (x > 0.0) {
      lo_u = std::min(lo_u, 0.5 * view_.width + focal_ * y / x);
      hi_u = std::max(hi_u, 0.5 * view_.width + focal_ * y / x);
      lo_v = std::min(lo_v, 0.5 * view_.height - focal_ * z / x);
      hi_v = std::max(hi_v, 0.5 * view_.height - focal_ * z / x);
    }
  }
  if (max_x < kNearClippingPlane || min_x > kFarRenderDistance)
    return;
  // Starts as the whole image, which a shape reaching before the near plane keeps.
  Round round{shape_index, 0, view_.width - 1, 0, view_.height - 1};
  // With the whole box in front, its image lies within the bounds of its eight projected corners,
  // so the rectangle holds the shape and an empty one drops it.
  if (min_x >= kNearClippingPlane) {
    if (!PixelSpan(lo_u, hi_u, view_.width, &round.min_u, &round.max_u) ||
        !PixelSpan(lo_v, hi_v, view_.height, &round.min_v, &round.max_v)) {
      return;
    }
  }
  const auto world = [&](double x, double y, double z) {
    return Eigen::Vector3d(shape.to_world * Eigen::Vector3d(x, y, z));
  };
  switch (shape.kind) {
    case RenderedShape::Kind::kSphere:
    case RenderedShape::Kind::kCylinder:
      // The index is taken before the round is appended, so it names the one pushed next.
      order_.push_back(kRoundBit | static_cast<std::uint32_t>(rounds_.size()));
      rounds_.push_back(round);
      return;
    // The square from -1 to 1 at z = 0, placed by to_world. Its two triangles share the diagonal
    // from a to c, whose centres the edge rule gives to just one of them.
    case RenderedShape::Kind::kPlane: {
      const Eigen::Vector3d a = world(-1, -1, 0), b = world(1, -1, 0), c = world(1, 1, 0),
                            d = world(-1, 1, 0);
      AddTriangle(shape_index, 0, a, b, c);
      AddTriangle(shape_index, 0, a, c, d);
      return;
    }
    case RenderedShape::Kind::kBox: {
      // Bits 0, 1 and 2 of a corner's number choose the positive side in x, y and z: corner 5 is
      // (1, -1, 1). The face 0, 2, 6, 4 is thus the one at x = -1.
      std::array<Eigen::Vector3d, 8> v;
      for (int corner = 0; corner < 8; ++corner)
        v[corner] = world(corner & 1 ? 1 : -1, corner & 2 ? 1 : -1, corner & 4 ? 1 : -1);
      // Each face by its corners in order around it.
      constexpr int kFaces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                    {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
      for (const auto& face : kFaces) {
        AddTriangle(shape_index, 0, v[face[0]], v[face[1]], v[face[2]]);
        AddTriangle(shape_index, 0, v[face[0]], v[face[2]], v[face[3]]);
      }
      return;
    }
    case RenderedShape::Kind::kMesh: {
      const auto& vertices = shape.mesh->vertices();
      const auto& triangles = shape.mesh->triangles();
      // The triangle's index in the mesh is kept as its primitive, which Resolve reports in the
      // hit.
      for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        const auto& tri = triangles[t];
        AddTriangle(shape_index, t, shape.to_world * vertices[tri[0]].cast<double>(),
                    shape.to_world * vertices[tri[1]].cast<double>(),
                    shape.to_world * vertices[tri[2]].cast<double>());
      }
      return;
    }
  }
}

// Turns one world triangle into at most two screen triangles: moves it to the camera frame, works
// out its plane, clips it to the near plane, then projects each piece and sets up its edges. A
// triangle that can cover no pixel adds nothing.
void FPrimaryRaster::AddTriangle(std::uint32_t shape_index, std::uint32_t primitive,
                                 const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                 const Eigen::Vector3d& c) {
  const auto to_camera = [&](const Eigen::Vector3d& p) {
    const Eigen::Vector3d d = p - view_.location;
    return Eigen::Vector3d(d.dot(forward_), d.dot(right_), d.dot(up_));
  };
  Triangle triangle{};
  const std::array<Eigen::Vector3d, 3> cam = {to_camera(a), to_camera(b), to_camera(c)};
  const double near = kNearClippingPlane;
  if (std::max({cam[0].x(), cam[1].x(), cam[2].x()}) < near ||
      std::min({cam[0].x(), cam[1].x(), cam[2].x()}) > kFarRenderDistance) {
    return;
  }
  triangle.corner = cam[0];
  triangle.e1 = cam[1] - cam[0];
  triangle.e2 = cam[2] - cam[0];
  triangle.cross = triangle.e1.cross(triangle.e2);
  triangle.cross_norm2 = triangle.cross.squaredNorm();
  const Eigen::Vector3d& n = triangle.cross;
  // Drops triangles without area, and those whose corners are NaN or infinite, since no plane can
  // be had from them.
  if (!(n.squaredNorm() > 0.0) || !n.allFinite())
    return;
  // A point at depth d on the ray through pixel (x, y) is d (1, (x - w2) / f, (h2 - y) / f).
  // Putting it in the plane equation n · p = k gives d = k / (a x + b y + c). For a wall square to
  // the view at depth 5, n is (N, 0, 0), so a and b are 0, c is N, k is 5N and d is 5 everywhere.
  // The sign of n cancels, so winding does not matter.
  triangle.k = n.dot(cam[0]);
  const double w2 = 0.5 * view_.width, h2 = 0.5 * view_.height;
  triangle.a = n.y() / focal_;
  triangle.b = -n.z() / focal_;
  triangle.c = n.x() - n.y() * w2 / focal_ + n.z() * h2 / focal_;
  triangle.normal = (n.x() * forward_ + n.y() * right_ + n.z() * up_).normalized().cast<float>();
  triangle.shape = shape_index;
  triangle.primitive = primitive;

  // Clipped to the near plane; where an edge crosses it is found from its endpoints in one
  // fixed order, so the triangles sharing that edge cut it at the same point.
  std::array<Eigen::Vector3d, 4> polygon;
  // At least one corner is at or beyond the near plane here, since the test above dropped the
  // rest. One corner inside gives 3 points, two give 4, which is the most the arrays hold.
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d& p = cam[i];
    const Eigen::Vector3d& q = cam[(i + 1) % 3];
    const bool p_in = p.x() >= near, q_in = q.x() >= near;
    if (p_in)
      polygon[count++] = p;
    if (p_in != q_in) {
      const bool ordered =
          std::lexicographical_compare(p.data(), p.data() + 3, q.data(), q.data() + 3);
      const Eigen::Vector3d& s = ordered ? p : q;
      const Eigen::Vector3d& e = ordered ? q : p;
      // One end is inside and the other outside, so their depths differ and the divisor is not
      // zero.
      const double t = (near - s.x()) / (e.x() - s.x());
      Eigen::Vector3d cut = s + t * (e - s);
      // Set outright, so that rounding cannot leave the cut slightly off the plane.
      cut.x() = near;
      polygon[count++] = cut;
    }
  }
  std::array<ScreenPoint, 4> screen;
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3d& p = polygon[i];
    // After clipping each depth is at least the near distance, so the division holds. Screen y
    // grows downwards, hence the minus on the upward axis.
    screen[i] = {w2 + focal_ * p.y() / p.x(), h2 - focal_ * p.z() / p.x()};
  }
  // A fan from the first point: four points give the pieces 0, 1, 2 and 0, 2, 3.
  for (int piece = 0; piece + 2 < count; ++piece) {
    Triangle part = triangle;
    std::array<ScreenPoint, 3> p = {screen[0], screen[piece + 1], screen[piece + 2]};
    const double area =
        (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    // A triangle seen edge-on has no area on screen and covers no centre.
    if (!(area != 0.0) || !std::isfinite(area))
      continue;
    // Edges count as inside for a positive area only, so a triangle seen from its other side is
    // turned round rather than culled: both sides are drawn.
    if (area < 0.0)
      std::swap(p[1], p[2]);
    for (int e = 0; e < 3; ++e) part.edges[e] = Edge(p[e], p[(e + 1) % 3]);
    const double lo_x = std::min({p[0].x, p[1].x, p[2].x});
    const double hi_x = std::max({p[0].x, p[1].x, p[2].x});
    const double lo_y = std::min({p[0].y, p[1].y, p[2].y});
    const double hi_y = std::max({p[0].y, p[1].y, p[2].y});
    if (!PixelSpan(lo_x, hi_x, view_.width, &part.min_u, &part.max_u) ||
        !PixelSpan(lo_y, hi_y, view_.height, &part.min_v, &part.max_v)) {
      continue;
    }
    order_.push_back(static_cast<std::uint32_t>(triangles_.size()));
    triangles_.push_back(part);
  }
}

// Lists each entry in every tile its rectangle touches, by a counting sort: count per tile, add up
// into offsets, then fill. Tile t ends up with entries_ from tile_first_[t] up to, but not
// including, tile_first_[t + 1].
void FPrimaryRaster::Bin() {
  const auto tiles_of = [&](std::uint32_t entry, std::size_t* u0, std::size_t* u1, std::size_t* v0,
                            std::size_t* v1) {
    int32_t min_u, max_u, min_v, max_v;
    if (entry & kRoundBit) {
      const Round& r = rounds_[entry & ~kRoundBit];
      min_u = r.min_u, max_u = r.max_u, min_v = r.min_v, max_v = r.max_v;
    } else {
      const Triangle& t = triangles_[entry];
      min_u = t.min_u, max_u = t.max_u, min_v = t.min_v, max_v = t.max_v;
    }
    *u0 = static_cast<std::size_t>(min_u) / tile_size_;
    *u1 = static_cast<std::size_t>(max_u) / tile_size_;
    *v0 = static_cast<std::size_t>(min_v) / tile_size_;
    *v1 = static_cast<std::size_t>(max_v) / tile_size_;
  };
  const std::size_t tile_count = tiles_across_ * tiles_down_;
  tile_first_.assign(tile_count + 1, 0);
  std::size_t u0, u1, v0, v1;
  for (std::uint32_t entry : order_) {
    tiles_of(entry, &u0, &u1, &v0, &v1);
    // Counted one place further on, so that the running sum leaves each tile's start in its own
    // place.
    for (std::size_t v = v0; v <= v1; ++v)
      for (std::size_t u = u0; u <= u1; ++u) ++tile_first_[v * tiles_across_ + u + 1];
  }
  // Counts of 2, 0 and 3 become the offsets 0, 2, 2, 5: the middle tile is empty and the last has
  // entries 2 to 4.
  for (std::size_t i = 0; i < tile_count; ++i) tile_first_[i + 1] += tile_first_[i];
  entries_.resize(tile_first_[tile_count]);
  // A separate cursor per tile, so the offsets themselves stay as they are for TileHits.
  std::vector<std::uint32_t> filled(tile_first_.begin(), tile_first_.end() - 1);
  for (std::uint32_t entry : order_) {
    tiles_of(entry, &u0, &u1, &v0, &v1);
    for (std::size_t v = v0; v <= v1; ++v)
      for (std::size_t u = u0; u <= u1; ++u) entries_[filled[v * tiles_across_ + u]++] = entry;
  }
}

// Inline in the tile's loop: a call and its record of the nearest shape a pixel cost about as
// much as the work of a covered pixel.
[[gnu::always_inline]] inline void FPrimaryRaster::Resolve(const Nearest& nearest, double x,
                                                           double y,
                                                           const collision::TraceSegment& segment,
                                                           collision::RayHit* hit_out) const {
  collision::RayHit& hit = *hit_out;
  // Tested before the round bit, which kNobody also has. The hit is reset because the caller's
  // array may hold an earlier one.
  if (nearest.entry == kNobody) {
    hit = collision::RayHit();
    return;
  }
  // A hit's time is its fraction of the segment, which runs from the near depth to the far one:
  // planar depth `near` is 0 and `far` is 1.
  const double near = kNearClippingPlane, span = kFarRenderDistance - kNearClippingPlane;
  const auto& shapes = snapshot_.rendered_shapes();
  const Eigen::Vector3f direction = segment.end - segment.start;
  float t;
  const RenderedShape* shape;
  if (nearest.entry & kRoundBit) {
    shape = &shapes[rounds_[nearest.entry & ~kRoundBit].shape];
    t = static_cast<float>(nearest.round_time);
    hit.impact_normal = nearest.round_normal;
    // For a sphere or cylinder the primitive tells whether the hit was reported from inside.
    hit.primitive = nearest.round_inside ? 1U : 0U;
    hit.barycentric = Eigen::Vector2f::Zero();
  } else {
    const Triangle& tri = triangles_[nearest.entry];
    shape = &shapes[tri.shape];
    t = static_cast<float>((nearest.depth - near) / span);
    // Triangles are drawn from both sides, so the normal is turned to face against the ray.
    hit.impact_normal =
        tri.normal.dot(direction) > 0.0F ? Eigen::Vector3f(-tri.normal) : tri.normal;
    if (shape->kind == RenderedShape::Kind::kMesh) {
      // Where the ray meets the triangle, as the weights of its second and third corners.
      const Eigen::Vector3d point =
          nearest.depth *
          Eigen::Vector3d(1.0, (x - 0.5 * view_.width) / focal_, (0.5 * view_.height - y) / focal_);
      const Eigen::Vector3d& e1 = tri.e1;
      const Eigen::Vector3d& e2 = tri.e2;
      const Eigen::Vector3d to_point = point - tri.corner;
      const Eigen::Vector3d& normal = tri.cross;
      const double norm2 = tri.cross_norm2;
      hit.primitive = tri.primitive;
      // If the point is corner + 0.25 e1 + 0.5 e2, the first cross product is 0.25 times e1 × e2
      // and the second 0.5 times, so dividing by its squared length leaves (0.25, 0.5). The first
      // corner's weight is the remaining 0.25.
      hit.barycentric = Eigen::Vector2f(static_cast<float>(to_point.cross(e2).dot(normal) / norm2),
                                        static_cast<float>(e1.cross(to_point).dot(normal) / norm2));
    } else {
      hit.primitive = 0;
      hit.barycentric = Eigen::Vector2f::Zero();
    }
  }
  const collision::ComponentDesc& desc = shape->component->desc;
  hit.blocking_hit = true;
  hit.time = t;
  // The direction is the whole segment, not a unit vector, so its length turns the fraction into a
  // distance.
  hit.distance = t * direction.norm();
  hit.impact_point = segment.start + t * direction;
  hit.actor_id = desc.actor_id;
  hit.component_id = shape->component->id;
  hit.stencil = desc.stencil;
  hit.material_color = desc.material_color;
}

// Fills `hits` for one tile from `segments`, both holding the tile's pixels row by row. Rows are
// as wide as the tile's part of the image, so the tiles at the right edge have shorter ones. All
// entries are drawn before any pixel is resolved, so normals, barycentrics and ids are worked out
// only for the winners.
void FPrimaryRaster::TileHits(std::size_t tile, const collision::TraceSegment* segments,
                              collision::RayHit* hits) const {
  const auto u0 = static_cast<int32_t>((tile % tiles_across_) * tile_size_);
  const auto v0 = static_cast<int32_t>((tile / tiles_across_) * tile_size_);
  const int32_t u1 = std::min(u0 + static_cast<int32_t>(tile_size_), view_.width);
  const int32_t v1 = std::min(v0 + static_cast<int32_t>(tile_size_), view_.height);
  const int32_t across = u1 - u0;
  const std::size_t count = static_cast<std::size_t>(across) * (v1 - v0);
  // Per pixel: the nearest planar depth so far, and who is there (kRoundBit marks a sphere or
  // cylinder, whose exact time and normal are kept).
  thread_local std::vector<double> depth;
  thread_local std::vector<std::uint32_t> owner;
  thread_local std::vector<double> round_time;
  thread_local std::vector<Eigen::Vector3f> round_normal;
  thread_local std::vector<std::uint8_t> round_inside;
  // Only depth and owner are reset. The round_ buffers may keep values from an earlier tile, but
  // Resolve uses them only where the owner is a round, and those were written along with it.
  depth.assign(count, std::numeric_limits<double>::infinity());
  owner.assign(count, kNobody);
  round_time.resize(count);
  round_normal.resize(count);
  round_inside.resize(count);
  const double near = kNearClippingPlane, far = kFarRenderDistance;
  const double span = far - near;

  for (std::uint32_t k = tile_first_[tile]; k < tile_first_[tile + 1]; ++k) {
    const std::uint32_t entry = entries_[k];
    if (entry & kRoundBit) {
      const Round& r = rounds_[entry & ~kRoundBit];
      const RenderedShape& shape = snapshot_.rendered_shapes()[r.shape];
      for (int32_t v = std::max(v0, r.min_v); v <= std::min(v1 - 1, r.max_v); ++v) {
        for (int32_t u = std::max(u0, r.min_u); u <= std::min(u1 - 1, r.max_u); ++u) {
          const std::size_t n = static_cast<std::size_t>(v - v0) * across + (u - u0);
          const collision::TraceSegment& segment = segments[n];
          const Eigen::Vector3d start = segment.start.cast<double>();
          double t = 0.0;
          Eigen::Vector3f normal;
          bool inside = false;
          if (!collision::IntersectRenderedShape(shape, start, segment.end.cast<double>() - start,
                                                 &t, &normal, &inside)) {
            continue;
          }
          // The fraction along the segment becomes a planar depth, so rounds and triangles compete
          // on one scale.
          const double lambda = near + t * span;
          if (lambda < depth[n]) {
            depth[n] = lambda;
            owner[n] = entry;
            round_time[n] = t;
            round_normal[n] = normal;
            round_inside[n] = inside ? 1 : 0;
          }
        }
      }
      continue;
    }
    const Triangle& tri = triangles_[entry];
    const int32_t first_u = std::max(u0, tri.min_u), last_u = std::min(u1 - 1, tri.max_u);
    const int32_t first_v = std::max(v0, tri.min_v), last_v = std::min(v1 - 1, tri.max_v);
    // Whether every centre of the rectangle is inside (none needs its edges tested), or one
    // edge has them all outside.
    bool all_inside = true;
    bool outside = false;
    // An edge function is linear, so over the rectangle of centres its extremes lie at the four
    // corners, and testing those settles all of them.
    for (const Edge& edge : tri.edges) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (int corner = 0; corner < 4; ++corner) {
        const double e =
            edge.At((corner & 1 ? last_u : first_u) + 0.5, (corner & 2 ? last_v : first_v) + 0.5);
        lo = std::min(lo, e);
        hi = std::max(hi, e);
      }
      // Both answers need to clear the margin; anything closer to zero is left to the exact test
      // per pixel.
      all_inside &= lo > edge.margin;
      outside |= hi < -edge.margin;
    }
    if (outside)
      continue;
    for (int32_t v = first_v; v <= last_v; ++v) {
      const double y = v + 0.5;
      const double row0 = tri.edges[0].Row(y), row1 = tri.edges[1].Row(y),
                   row2 = tri.edges[2].Row(y);
      // The part of the depth's divisor that stays the same along a row.
      const double depth_row = tri.b * y + tri.c;
      std::size_t n = static_cast<std::size_t>(v - v0) * across + (first_u - u0);
      for (int32_t u = first_u; u <= last_u; ++u, ++n) {
        const double x = u + 0.5;
        if (!all_inside && (!Covers(tri.edges[0].RowAt(x, row0), tri.edges[0].takes) ||
                            !Covers(tri.edges[1].RowAt(x, row1), tri.edges[1].takes) ||
                            !Covers(tri.edges[2].RowAt(x, row2), tri.edges[2].takes))) {
          continue;
        }
        // Taken from the plane, which goes on beyond the triangle, so the range check that follows
        // matters. It also throws out the infinity or NaN of a zero divisor.
        const double lambda = tri.k / (tri.a * x + depth_row);
        if (lambda >= near && lambda <= far && lambda < depth[n]) {
          depth[n] = lambda;
          owner[n] = entry;
        }
      }
    }
  }

  // Here n runs over the tile in the same row order as the drawing loops above, which is what
  // pairs each winner with its segment and its hit.
  for (int32_t v = v0, n = 0; v < v1; ++v) {
    const double y = static_cast<double>(v) + 0.5;
    for (int32_t u = u0; u < u1; ++u, ++n) {
      const double x = static_cast<double>(u) + 0.5;
      const Nearest nearest{owner[n], depth[n], round_time[n], round_normal[n],
                            round_inside[n] != 0};
      Resolve(nearest, x, y, segments[n], &hits[n]);
    }
  }
}

}  // namespace engine::render_internal
