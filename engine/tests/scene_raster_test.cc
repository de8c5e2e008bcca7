/*
 * Holds the tile rasterizer to the ray tracer: for the same view both must find the same surfaces,
 * depths, faces and barycentrics, apart from rounding at edges. Compare draws a view tile by tile,
 * traces the same pixel rays and tallies the differences, and ExpectAlike sets the limits. One
 * group of tests uses a small scene with one of each shape, the other the default level. The last
 * tests go through RenderView and check whole images against traces, across thread counts and
 * against recorded digests.
 */
#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/render/float16.h"
#include "engine/render/render_constants.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/render/scene_raster_internal.h"
#include "engine/runtime/engine.h"

namespace engine {
namespace {

using collision::ComponentDesc;
using collision::RayHit;
using collision::Scene;
using collision::SceneSnapshot;
using collision::TraceSegment;
using render_internal::FPrimaryRaster;

// The tile edge in pixels given to FPrimaryRaster::Make. Compare must cut the image by the same
// size, since it addresses tiles by number.
constexpr std::size_t kTile = 16;

// Angles are in radians. Roll is applied first, then pitch, then yaw. A positive pitch turns +x
// towards -z, so it looks down: M_PI / 2 - 0.05 is almost straight down.
FRenderView ViewAt(const Eigen::Vector3d& location, double yaw, double pitch, double roll,
                   int32_t width = 256, int32_t height = 144) {
  FRenderView view;
  view.location = location;
  view.rotation = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                  Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                  Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
  view.width = width;
  view.height = height;
  return view;
}

// Depth along the view's forward axis and not along the ray: a hit 400 units ahead and 300 aside
// has depth 400, though it is 500 away.
double PlanarDepth(const FRenderView& view, const RayHit& hit) {
  const Eigen::Vector3d forward = view.rotation.normalized().toRotationMatrix().col(0);
  return (hit.impact_point.cast<double>() - view.location).dot(forward);
}

// What the drawn visibility and a trace of every pixel centre say about one view.
struct Comparison {
  std::size_t pixels = 0;
  // Pixels whose drawn and traced hits are on different components (or one misses).
  std::size_t other_surface = 0;
  // Of those, the ones with no neighbour on another traced surface: not on a silhouette.
  std::size_t inside_a_surface = 0;
  // Over the pixels on the same surface: the largest relative difference of planar depth, and
  // the pixels whose normals differ.
  double depth_error = 0.0;
  std::size_t other_face = 0;
  // Mesh pixels where both hits name the same triangle but place the point differently on it.
  std::size_t mesh_barycentric_off = 0;
};

// Fills two whole images of hits, one drawn and one traced, before comparing, because the
// silhouette test needs traced neighbours that may lie in another tile.
Comparison Compare(const SceneSnapshot& snapshot, const FRenderView& view) {
  const std::unique_ptr<FPrimaryRaster> raster = FPrimaryRaster::Make(snapshot, view, kTile);
  EXPECT_NE(raster, nullptr);
  Comparison result;
  // A view the raster declines yields an empty result; its pixel count of 0 then fails in
  // ExpectAlike as well.
  if (raster == nullptr)
    return result;
  const auto width = static_cast<std::size_t>(view.width);
  const auto height = static_cast<std::size_t>(view.height);
  std::vector<RayHit> drawn(width * height), traced(width * height);
  collision::TraceParams params;
  params.target = collision::TraceTarget::kRendered;
  // Rounds up so that partial tiles count: 199 by 97 pixels make 13 by 7 tiles, the last column 7
  // pixels wide and the last row 1 pixel high.
  const std::size_t across = (width + kTile - 1) / kTile, down = (height + kTile - 1) / kTile;
  for (std::size_t tile = 0; tile < across * down; ++tile) {
    const std::size_t u0 = (tile % across) * kTile, v0 = (tile / across) * kTile;
    std::vector<TraceSegment> segments;
    std::vector<std::size_t> where;
    // Rays are listed row by row within the tile and cut off at the image's edge. The drawn hits
    // come back in the same order, so where[] can put each one at its pixel.
    for (std::size_t v = v0; v < std::min(v0 + kTile, height); ++v) {
      for (std::size_t u = u0; u < std::min(u0 + kTile, width); ++u) {
        segments.push_back(PixelRay(view, static_cast<int32_t>(u), static_cast<int32_t>(v)));
        where.push_back(v * width + u);
      }
    }
    std::vector<RayHit> tile_drawn(segments.size()), tile_traced;
    raster->TileHits(tile, segments.data(), tile_drawn.data());
    snapshot.TraceSingleBatch(segments, params, &tile_traced);
    for (std::size_t n = 0; n < segments.size(); ++n) {
      drawn[where[n]] = tile_drawn[n];
      traced[where[n]] = tile_traced[n];
    }
  }
  // A miss counts as a surface of its own, so a hit against a miss is a difference and two misses
  // agree.
  const auto surface = [](const RayHit& hit) {
    return hit.blocking_hit ? hit.component_id : collision::kNoComponent;
  };
  for (std::size_t v = 0; v < height; ++v) {
    for (std::size_t u = 0; u < width; ++u) {
      const std::size_t i = v * width + u;
      ++result.pixels;
      const RayHit& a = drawn[i];
      const RayHit& b = traced[i];
      if (surface(a) != surface(b)) {
        ++result.other_surface;
        bool silhouette = false;
        for (int dv = -1; dv <= 1; ++dv) {
          for (int du = -1; du <= 1; ++du) {
            // At the left or top edge, adding -1 to 0 wraps round to a huge unsigned value, which
            // the bounds check below rejects like any other pixel outside.
            const std::size_t nu = u + du, nv = v + dv;
            if (nu < width && nv < height && surface(traced[nv * width + nu]) != surface(b))
              silhouette = true;
          }
        }
        if (!silhouette)
          ++result.inside_a_surface;
        continue;
      }
      if (!a.blocking_hit)
        continue;
      // The error is relative to the traced depth, so one limit serves near and far surfaces: 5e-5
      // allows 0.05 units at a depth of 1000.
      const double da = PlanarDepth(view, a), db = PlanarDepth(view, b);
      result.depth_error = std::max(result.depth_error, std::fabs(da - db) / db);
      // A point within rounding of a crease (a box's edge, a roof's ridge) may take either face.
      if (1.0 - static_cast<double>(a.impact_normal.dot(b.impact_normal)) > 1e-5)
        ++result.other_face;
      const collision::SceneComponent* component = snapshot.FindComponent(a.component_id);
      const bool mesh = component != nullptr &&
                        std::holds_alternative<collision::MeshShape>(component->desc.shape);
      // Barycentrics are relative to one triangle, so they are compared only where both hits name
      // the same primitive. On a shared edge the two may rightly choose different ones.
      if (mesh && a.primitive == b.primitive && (a.barycentric - b.barycentric).norm() > 1e-3F)
        ++result.mesh_barycentric_off;
    }
  }
  return result;
}

// The limits grow with the image: 256 by 144 is 36864 pixels, which allows 73 on another surface
// and 18 on another face. A wrong surface away from a silhouette is never allowed.
void ExpectAlike(const Comparison& c, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_GT(c.pixels, 0U);
  // A pixel centre within rounding of a silhouette may fall on either side of it.
  EXPECT_LE(c.other_surface, c.pixels / 500);
  EXPECT_EQ(c.inside_a_surface, 0U);
  EXPECT_LT(c.depth_error, 5e-5);
  EXPECT_LE(c.other_face, c.pixels / 2000);
  EXPECT_EQ(c.mesh_barycentric_off, 0U);
}

std::shared_ptr<const collision::TriangleMesh> Ramp() {
  // A wedge 200 units long and 200 wide that rises from 0 at x = 0 to 100 at x = 200. Its sloping
  // face shows an error in interpolated depth that a face square to the view could hide.
  std::vector<Eigen::Vector3f> vertices = {
      {0, -100, 0}, {200, -100, 0}, {200, -100, 100}, {0, 100, 0}, {200, 100, 0}, {200, 100, 100},
  };
  std::vector<collision::TriangleMesh::Triangle> triangles = {
      {0, 2, 5}, {0, 5, 3}, {1, 4, 5}, {1, 5, 2}, {0, 3, 4}, {0, 4, 1}, {0, 1, 2}, {3, 5, 4},
  };
  return std::make_shared<const collision::TriangleMesh>(std::move(vertices), std::move(triangles));
}

// The id also makes the actor name, so each id should be used once per scene. Rotation and scale
// are left for the caller to set before adding.
ComponentDesc Shaped(collision::ActorId id, const collision::Shape& shape,
                     const Eigen::Vector3d& location) {
  ComponentDesc desc;
  desc.actor_id = id;
  desc.actor_name = "Shape" + std::to_string(id);
  desc.shape = shape;
  desc.transform.Translation = collision::ToFVector(location);
  return desc;
}

// One of each shape, turned and scaled, on a ground plane; an invisible box in front of them.
void BuildShapes(Scene* scene) {
  // The components are only added here; the caller commits before taking a snapshot.
  scene->AddComponent(Shaped(1, collision::PlaneShape{{10000, 10000}}, {0, 0, 0}));
  ComponentDesc box = Shaped(2, collision::BoxShape{{50, 80, 40}}, {800, -150, 60});
  box.transform.Rotation =
      collision::ToFQuat(Eigen::Quaterniond(Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()) *
                                            Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX())));
  scene->AddComponent(box);
  ComponentDesc ellipsoid = Shaped(3, collision::SphereShape{60}, {700, 150, 90});
  // Stretching only x turns the sphere of radius 60 into an ellipsoid with half axes 90, 60 and
  // 60.
  ellipsoid.transform.Scale3D = collision::ToFVector(Eigen::Vector3d(1.5, 1, 1));
  scene->AddComponent(ellipsoid);
  ComponentDesc cylinder = Shaped(4, collision::CylinderShape{40, 90}, {1100, 0, 90});
  cylinder.transform.Rotation =
      collision::ToFQuat(Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY())));
  scene->AddComponent(cylinder);
  ComponentDesc ramp = Shaped(5, collision::MeshShape{Ramp()}, {500, -450, 0});
  // With the location below 0 in y this puts the ramp at x 500 to 700, y -600 to -300 and z 0 to
  // 200.
  ramp.transform.Scale3D = collision::ToFVector(Eigen::Vector3d(1, 1.5, 2));
  scene->AddComponent(ramp);
  ComponentDesc hidden = Shaped(6, collision::BoxShape{{20, 400, 400}}, {300, 0, 100});
  // The box spans x from 280 to 320, across the way to the other shapes. If either side counted
  // it, the forward views would disagree over large areas.
  hidden.visible = false;
  scene->AddComponent(hidden);
}

TEST(PrimaryRaster, EveryShapeMeetsWhatTheTraceMeets) {
  Scene scene;
  BuildShapes(&scene);
  scene.Commit();
  const std::shared_ptr<const SceneSnapshot> snapshot = scene.Snapshot();
  struct Case {
    const char* what;
    FRenderView view;
  };
  // Sizes that are no multiple of the tile, strong roll, a steep view down and geometry through
  // the near plane each take the drawing away from the plain case.
  const std::vector<Case> cases = {
      {"level, ahead", ViewAt({0, 0, 100}, 0, 0.1, 0)},
      {"rolled, odd size", ViewAt({100, 50, 140}, -0.2, 0.25, 0.5, 199, 97)},
      {"looking down from above", ViewAt({800, 0, 1500}, 0.3, M_PI / 2 - 0.05, 0, 160, 160)},
      {"the ramp's edge crossing the near plane", ViewAt({495, -430, 30}, 0.2, 0.2, 0)},
      {"portrait, wide", ViewAt({-200, 0, 300}, 0.05, 0.2, 0, 90, 200)},
  };
  for (const Case& c : cases) {
    ExpectAlike(Compare(*snapshot, c.view), c.what);
  }
}

// Make answers null for views it does not draw, and the caller must then trace them. The null is
// the result under test here, not an error.
TEST(PrimaryRaster, LeavesViewsFromInsideOrNearAClosedShapeAndOrthographicOnesToTheTrace) {
  Scene scene;
  BuildShapes(&scene);
  scene.Commit();
  const std::shared_ptr<const SceneSnapshot> snapshot = scene.Snapshot();
  // The eye is at the box's own centre.
  EXPECT_EQ(FPrimaryRaster::Make(*snapshot, ViewAt({800, -150, 60}, 0, 0, 0), kTile), nullptr);
  EXPECT_EQ(FPrimaryRaster::Make(*snapshot, ViewAt({1100, 0, 185}, 0, 0, 0), kTile), nullptr);
  FRenderView ortho = ViewAt({0, 0, 100}, 0, 0.1, 0);
  ortho.orthographic = true;
  EXPECT_EQ(FPrimaryRaster::Make(*snapshot, ortho, kTile), nullptr);
  // Near the ground plane and the mesh (open shapes) it still draws.
  EXPECT_NE(FPrimaryRaster::Make(*snapshot, ViewAt({500, -450, 1}, 0, 0, 0), kTile), nullptr);
}

// The default world, drawn on the caller's threads, and the scene its cameras draw.
class PrimaryRasterInTheDefaultWorld : public ::testing::Test {
 protected:
  // Uses the source content's default map. Threaded rendering is off, so the tests decide through
  // their own worker pools which threads draw.
  static FEngineConfig Config() {
    FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.default_map = "Qalt";
    config.threaded_rendering = false;
    config.echo_screen_messages = false;
    return config;
  }
  PrimaryRasterInTheDefaultWorld() : engine(Config()) {
    engine.Start();
    // Taken once after the engine has started. The tests share its snapshot and lighting and never
    // tick, so they all draw the same state.
    scene = TakeCaptureScene(*engine.GetWorld());
  }

  UEngine engine;
  FCaptureScene scene;
};

// The same comparison on a real level, where many components overlap in the view. At 1280 by 720
// the silhouette allowance comes to 1843 of 921600 pixels.
TEST_F(PrimaryRasterInTheDefaultWorld, TheDefaultWorldMeetsWhatTheTraceMeets) {
  struct Case {
    const char* what;
    FRenderView view;
  };
  const std::vector<Case> cases = {
      {"the benchmark's view", ViewAt({-300, -200, 250}, 0.35, 0.12, 0)},
      {"a drone's view, 720p", ViewAt({0, 0, 300}, 0.0, 0.05, 0, 1280, 720)},
      {"low over the road", ViewAt({0, 0, 40}, 1.2, 0.0, 0)},
      {"down from high", ViewAt({500, 500, 5000}, 0.7, 1.2, 0.1)},
      {"turned round", ViewAt({200, -600, 180}, 2.8, -0.05, 0)},
  };
  for (const Case& c : cases) {
    ExpectAlike(Compare(*scene.snapshot, c.view), c.what);
  }
}

TEST_F(PrimaryRasterInTheDefaultWorld, ALargeImagesDepthAndSegmentationAreWhatTracedHitsGive) {
  // Large enough to be drawn into tiles.
  const FRenderView view = ViewAt({-300, -200, 250}, 0.35, 0.12, 0, 1024, 576);
  FRHITexture2D depth, segmentation;
  depth.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
  segmentation.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
  WorkerPool pool(4);
  // Asks for both kinds in one call, so depth and segmentation come from the same visibility and
  // can be checked together at each pixel.
  RenderView(scene.snapshot, view, scene.lighting,
             {{ESceneCaptureKind::DepthPlanar, &depth, nullptr},
              {ESceneCaptureKind::Segmentation, &segmentation, nullptr}},
             &pool);
  collision::TraceParams params;
  params.target = collision::TraceTarget::kRendered;
  std::size_t pixels = 0, other = 0, depth_off = 0;
  for (int32_t v = 0; v < view.height; ++v) {
    for (int32_t u = 0; u < view.width; ++u) {
      const TraceSegment ray = PixelRay(view, u, v);
      collision::HitResult hit;
      const bool blocked = scene.snapshot->TraceSingle(ray.start.cast<double>(),
                                                       ray.end.cast<double>(), params, &hit);
      const std::size_t i = static_cast<std::size_t>(v) * view.width + u;
      const float drawn = depth.Pixels()[i].R.GetFloat();
      ++pixels;
      if (!blocked) {
        // 65504 is the largest finite half and stands for a pixel without a hit. Where the trace
        // misses, any other depth counts as a wrong surface.
        other += drawn != 65504.0F;
        continue;
      }
      const collision::SceneComponent* component = scene.snapshot->FindComponent(hit.component_id);
      // Components that do not render custom depth appear black in the segmentation, whatever
      // their stencil.
      const FColor expected = component->desc.render_custom_depth
                                  ? SegmentationColorOf(component->desc.stencil)
                                  : FColor(0, 0, 0);
      const FFloat16Color& seg = segmentation.Pixels()[i];
      // Accepts a red within half a byte step of the expected one, as the value has been through a
      // half float. A depth of 65504 also fails, because the trace did hit something here.
      const bool same = seg.R.GetFloat() * 255.0F + 0.5F >= expected.R &&
                        seg.R.GetFloat() * 255.0F - 0.5F <= expected.R && drawn != 65504.0F;
      if (!same) {
        ++other;
        continue;
      }
      const Eigen::Vector3d forward = view.rotation.toRotationMatrix().col(0);
      // Turned into metres and rounded to a half, just as the target stores it. Neighbouring
      // halves differ by at most 1/1024 of their value, which the relative limit of 1e-3 below
      // lets through.
      const float traced =
          FFloat16(static_cast<float>((hit.impact_point - view.location).dot(forward) /
                                      view.units_per_meter))
              .GetFloat();
      // The same half, or the next one where the depth lies within rounding of a step.
      depth_off += std::fabs(drawn - traced) > 1e-3F * traced;
    }
  }
  EXPECT_LE(other, pixels / 500) << "pixels on another surface than the trace's";
  EXPECT_EQ(depth_off, 0U);
}

TEST_F(PrimaryRasterInTheDefaultWorld, ALargeScenePairIsTheSameWhateverThreadsDrawIt) {
  // Drawn into tiles and streamed, edges refined by bands that read their neighbours' tiles.
  const FRenderView view = ViewAt({-300, -200, 250}, 0.35, 0.12, 0, 1024, 576);
  // Draws into fresh images each time and returns every channel of both as raw half bits, so
  // nothing carries over from one run to the next.
  const auto draw = [&](WorkerPool* pool) {
    std::vector<FRHITexture2D> images(2);
    for (FRHITexture2D& image : images)
      image.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
    RenderView(scene.snapshot, view, scene.lighting,
               {{ESceneCaptureKind::Scene, &images[0], nullptr},
                {ESceneCaptureKind::DepthPlanar, &images[1], nullptr}},
               pool);
    std::vector<uint16_t> halves;
    for (const FRHITexture2D& image : images) {
      const FFloat16Color* p = image.Pixels();
      for (std::size_t i = 0; i < static_cast<std::size_t>(view.width) * view.height; ++i) {
        for (const FFloat16& c : {p[i].R, p[i].G, p[i].B, p[i].A}) halves.push_back(c.Encoded);
      }
    }
    return halves;
  };
  // The reference is drawn without a pool; every pooled run has to match it bit for bit.
  const std::vector<uint16_t> alone = draw(nullptr);
  WorkerPool pool(8);
  // Threads take up the work in a different order from run to run, so several passes give a
  // dependence on that order more chances to show.
  for (int pass = 0; pass < 3; ++pass) {
    const std::vector<uint16_t> pooled = draw(&pool);
    ASSERT_EQ(pooled.size(), alone.size());
    std::size_t differing = 0;
    // Counts the differences instead of expecting each value: the pair holds 1024 * 576 * 4 * 2 =
    // 4718592 halves, and one broken tile would flood the log.
    for (std::size_t i = 0; i < alone.size(); ++i) differing += pooled[i] != alone[i];
    EXPECT_EQ(differing, 0U) << "pass " << pass;
  }
}

// FNV-1a over an image's halves.
uint64_t Digest(const FRHITexture2D& image) {
  uint64_t h = 1469598103934665603ULL;
  const FFloat16Color* p = image.Pixels();
  const auto n = static_cast<std::size_t>(image.GetSizeXY().X) * image.GetSizeXY().Y;
  for (std::size_t i = 0; i < n; ++i) {
    // Alpha is included, and each half is folded into the running value, so the result depends on
    // the order of the pixels as well as on their values.
    for (const FFloat16& c : {p[i].R, p[i].G, p[i].B, p[i].A}) {
      h ^= c.Encoded;
      h *= 1099511628211ULL;
    }
  }
  return h;
}

TEST_F(PrimaryRasterInTheDefaultWorld, ImagesAreThePixelsTheyWere) {
  // Drawn into tiles (traced for the small image): the Scene beside its planar depth (the pair
  // image requests ask most, whose depth comes from the hit alone), and beside a segmentation
  // too (the depth through every kind's walk), on a few threads. Pinned from the build before
  // the drawing's kernels were reworked: a change that moves one bit of one pixel shows here.
  struct Case {
    const char* what;
    FRenderView view;
    // Expected digests of the two images. This scene is a number, unlike the fixture's scene that
    // is drawn from.
    uint64_t scene, depth;
  };
  // The digests hold for the default level, its lighting and these exact views and sizes. A wanted
  // change to any of them, or to the shading, means recording new values.
  const std::vector<Case> cases = {
      {"the benchmark's view", ViewAt({-300, -200, 250}, 0.35, 0.12, 0, 1024, 576),
       0x97aec957a1a74b04ULL, 0x22ab604733cd8f9fULL},
      {"over the houses, 720p", ViewAt({1500, 900, 700}, -2.3, 0.35, 0.05, 1280, 720),
       0xf29012ffd988855cULL, 0xdf5932a168fd3f1cULL},
      {"the benchmark's view, traced", ViewAt({-300, -200, 250}, 0.35, 0.12, 0),
       0x0cfbef8228bbea13ULL, 0x230224d1362ae01eULL},
  };
  WorkerPool pool(3);
  for (const Case& c : cases) {
    // Both rounds are held to the same two digests, so asking for a segmentation as well must not
    // alter a bit of the other images.
    for (bool with_segmentation : {false, true}) {
      // The third image is resized in both rounds but drawn only when a segmentation is asked for.
      std::vector<FRHITexture2D> images(3);
      for (FRHITexture2D& image : images)
        image.Resize(c.view.width, c.view.height, FLinearColor(0, 0, 0, 1));
      std::vector<FRenderOutput> outputs = {{ESceneCaptureKind::Scene, &images[0], nullptr},
                                            {ESceneCaptureKind::DepthPlanar, &images[1], nullptr}};
      if (with_segmentation)
        outputs.push_back({ESceneCaptureKind::Segmentation, &images[2], nullptr});
      RenderView(scene.snapshot, c.view, scene.lighting, outputs, &pool);
      const std::string what =
          std::string(c.what) + (with_segmentation ? ", beside a segmentation" : "");
      EXPECT_EQ(Digest(images[0]), c.scene) << "the Scene, " << what;
      EXPECT_EQ(Digest(images[1]), c.depth) << "the depth, " << what;
    }
  }
}

}  // namespace
}  // namespace engine
