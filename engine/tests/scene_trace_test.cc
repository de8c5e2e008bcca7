/*
 * Compares traces through a fixed world with hits worked out by hand from its geometry. Cases
 * lists segments with their expected results, and the SceneTrace fixture runs each one as a single
 * trace, a yes-or-no test and a small batch, all against one shared scene that is built once and
 * then only read. A long batch is then compared segment by segment with single traces, with and
 * without a worker pool. The last tests cover segments that are not finite or lie beyond the
 * traceable range, which must come back as misses, and count the warnings logged for them.
 */
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/core/engine_log.h"

namespace engine::collision {
namespace {

using Eigen::Vector3d;

// Component derives the stencil and the red value from these ids, so they must stay distinct for a
// hit's stencil to tell the actors apart. BuildWorld also uses 8 and 9 directly.
constexpr ActorId kGroundId = 1;
constexpr ActorId kBoxId = 2;
constexpr ActorId kTurnedBoxId = 3;
constexpr ActorId kSphereId = 4;
constexpr ActorId kEllipsoidId = 5;
constexpr ActorId kCylinderId = 6;
constexpr ActorId kRampId = 7;

// A ramp rising from z = 0 at x = 0 to z = 100 at x = 200, 200 wide in y, closed below.
std::shared_ptr<const TriangleMesh> Ramp() {
  std::vector<Eigen::Vector3f> vertices = {
      {0, -100, 0}, {200, -100, 0}, {200, -100, 100}, {0, 100, 0}, {200, 100, 0}, {200, 100, 100},
  };
  // Each triangle runs counter-clockwise seen from outside, so its edge cross product points
  // outward. For {0, 2, 5} the edges (200, 0, 100) and (200, 200, 100) give (-20000, 0, 40000),
  // the direction (-0.5, 0, 1) that the ramp cases expect.
  std::vector<TriangleMesh::Triangle> triangles = {
      {0, 2, 5}, {0, 5, 3},  // slope
      {1, 4, 5}, {1, 5, 2},  // back wall
      {0, 3, 4}, {0, 4, 1},  // floor
      {0, 1, 2}, {3, 5, 4},  // sides
  };
  return std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
}

ComponentDesc Component(ActorId actor_id, const std::string& actor, const Shape& shape,
                        const Vector3d& location) {
  ComponentDesc desc;
  desc.actor_id = actor_id;
  desc.actor_name = actor;
  desc.component_name = actor + "Mesh";
  desc.shape = shape;
  desc.transform.Translation = ToFVector(location);
  // Id 2 gives stencil 20 and red 0.2, so a hit that carried another component's properties would
  // show.
  desc.stencil = static_cast<int>(actor_id) * 10;
  desc.material_color = FLinearColor{0.1F * static_cast<float>(actor_id), 0.5F, 0.25F, 1.0F};
  return desc;
}

// The fixture world: a ground plane and one of each shape, apart from each other.
void BuildWorld(Scene* scene) {
  scene->AddComponent(Component(kGroundId, "Ground", PlaneShape{{10000, 10000}}, {0, 0, 0}));
  // The centre is at z = 50 with half extent 50, so the box stands on the ground and its top is at
  // z = 100.
  scene->AddComponent(Component(kBoxId, "Box", BoxShape{{50, 50, 50}}, {1000, 0, 50}));

  ComponentDesc turned =
      Component(kTurnedBoxId, "TurnedBox", BoxShape{{50, 50, 50}}, {2000, 2000, 50});
  turned.transform.Rotation =
      ToFQuat(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 4, Vector3d::UnitZ())));
  scene->AddComponent(turned);

  scene->AddComponent(Component(kSphereId, "Sphere", SphereShape{100}, {0, 1000, 100}));

  ComponentDesc ellipsoid = Component(kEllipsoidId, "Ellipsoid", SphereShape{100}, {0, 3000, 200});
  // Scaling x by 2 turns the sphere into an ellipsoid with semi-axes 200, 100 and 100, for which a
  // normal cannot simply point away from the centre.
  ellipsoid.transform.Scale3D = ToFVector(Vector3d(2, 1, 1));
  scene->AddComponent(ellipsoid);

  // Radius 50 and half height 100 around z = 100 put the caps at z = 0 and z = 200.
  scene->AddComponent(Component(kCylinderId, "Cylinder", CylinderShape{50, 100}, {-1000, 0, 100}));
  scene->AddComponent(Component(kRampId, "Ramp", MeshShape{Ramp()}, {0, -1000, 0}));

  // Ignores the camera channel: camera traces reach what lies behind it.
  ComponentDesc screen = Component(8, "Screen", BoxShape{{10, 100, 100}}, {5000, 0, 100});
  screen.collision.Set(CollisionChannel::kCamera, CollisionResponse::kIgnore);
  scene->AddComponent(screen);
  scene->AddComponent(Component(9, "Backstop", BoxShape{{10, 100, 100}}, {5500, 0, 100}));
  // Everything above is only staged until here. A caller that adds more components has to commit
  // again.
  scene->Commit();
}

// One segment and its expected result. The time is the fraction of the segment covered before the
// hit, from 0 to 1. A miss is written as time 1 with zero point and normal and an empty actor
// name.
struct TraceCase {
  const char* name;
  Vector3d start;
  Vector3d end;
  TraceParams params;
  bool hit;
  double time;
  Vector3d point;
  Vector3d normal;
  const char* actor;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes, so it must stay in the namespace of TraceCase.
void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << c.name;
}

TraceParams Complex() {
  TraceParams params;
  params.trace_complex = true;
  return params;
}

// Names have to match exactly: the case that ignores "box" still hits "Box".
TraceParams IgnoringNames(std::vector<std::string> names) {
  TraceParams params;
  params.ignored_actor_names = std::move(names);
  return params;
}

TraceParams IgnoringIds(std::vector<ActorId> ids) {
  TraceParams params;
  params.ignored_actor_ids = std::move(ids);
  return params;
}

TraceParams OnChannel(CollisionChannel channel) {
  TraceParams params;
  params.channel = channel;
  return params;
}

const double kSqrtHalf = std::sqrt(0.5);

std::vector<TraceCase> Cases() {
  const Vector3d none = Vector3d::Zero();
  // Ellipsoid with semi-axes (200, 100, 100) hit at local (173.2, 50, 0): normal along
  // (x / 200^2, y / 100^2, 0).
  const double ellipsoid_x = 200 * std::sqrt(0.75);
  const Vector3d ellipsoid_normal = Vector3d(ellipsoid_x / 40000, 50.0 / 10000, 0).normalized();
  // The ray at z = 150 passes 50 above the centre, so it enters sqrt(100^2 - 50^2), about 86.6,
  // before y = 1000: at y = 913.4 and time 0.457.
  const double sphere_y = 1000 - std::sqrt(100.0 * 100 - 50 * 50);
  // Times are distance over segment length: the front face of the box is met after 950 of 2000, or
  // 0.475. The turned box has its nearest corner at y = 2000 - 70.7; at x = 2020, 20 to the side,
  // the 45 degree face lies 20 further on, at 1949.3, giving 949.3 / 2000. A start inside the box
  // counts as a hit at time 0 with the normal against the direction of travel. Moving a shape in
  // BuildWorld means recomputing its rows here.
  return {
      {"BoxFrontFace", {0, 0, 50}, {2000, 0, 50}, {}, true, 0.475, {950, 0, 50}, {-1, 0, 0}, "Box"},
      {"BoxTopFace",
       {1000, 0, 500},
       {1000, 0, -500},
       {},
       true,
       0.4,
       {1000, 0, 100},
       {0, 0, 1},
       "Box"},
      {"TurnedBoxSlantedFace",
       {2020, 1000, 50},
       {2020, 3000, 50},
       {},
       true,
       (1000 - (50 * std::sqrt(2.0) - 20)) / 2000,
       {2020, 2020 - 50 * std::sqrt(2.0), 50},
       {kSqrtHalf, -kSqrtHalf, 0},
       "TurnedBox"},
      {"StartInsideBoxHitsAtStart",
       {1000, 0, 50},
       {2000, 0, 50},
       {},
       true,
       0.0,
       {1000, 0, 50},
       {-1, 0, 0},
       "Box"},
      {"SphereCentreLine",
       {0, 0, 100},
       {0, 2000, 100},
       {},
       true,
       0.45,
       {0, 900, 100},
       {0, -1, 0},
       "Sphere"},
      {"SphereOffCentre",
       {0, 0, 150},
       {0, 2000, 150},
       {},
       true,
       sphere_y / 2000,
       {0, sphere_y, 150},
       Vector3d(0, sphere_y - 1000, 50).normalized(),
       "Sphere"},
      {"NonUniformlyScaledSphere",
       {1000, 3050, 200},
       {-1000, 3050, 200},
       {},
       true,
       (1000 - ellipsoid_x) / 2000,
       {ellipsoid_x, 3050, 200},
       ellipsoid_normal,
       "Ellipsoid"},
      {"CylinderSide",
       {0, 0, 100},
       {-2000, 0, 100},
       {},
       true,
       0.475,
       {-950, 0, 100},
       {1, 0, 0},
       "Cylinder"},
      {"CylinderCapAlongAxis",
       {-1000, 0, 1000},
       {-1000, 0, 0},
       {},
       true,
       0.8,
       {-1000, 0, 200},
       {0, 0, 1},
       "Cylinder"},
      {"PlaneFromAbove",
       {5000, 5000, 1000},
       {5000, 5000, -1000},
       {},
       true,
       0.5,
       {5000, 5000, 0},
       {0, 0, 1},
       "Ground"},
      {"PlaneFromBelowFacesTheStart",
       {5000, 5000, -1000},
       {5000, 5000, 1000},
       {},
       true,
       0.5,
       {5000, 5000, 0},
       {0, 0, -1},
       "Ground"},
      {"BeyondThePlaneEdgeMisses",
       {20000, 0, 1000},
       {20000, 0, -1000},
       {},
       false,
       1.0,
       none,
       none,
       ""},
      {"SegmentEndingShortMisses", {1000, 0, 500}, {1000, 0, 101}, {}, false, 1.0, none, none, ""},
      {"MeshSimpleCollisionIsItsTrianglesToo",
       {100, -1000, 500},
       {100, -1000, -500},
       {},
       true,
       0.45,
       {100, -1000, 50},
       Vector3d(-0.5, 0, 1).normalized(),
       "Ramp"},
      {"MeshComplexCollisionIsItsTriangles",
       {100, -1000, 500},
       {100, -1000, -500},
       Complex(),
       true,
       0.45,
       {100, -1000, 50},
       Vector3d(-0.5, 0, 1).normalized(),
       "Ramp"},
      {"IgnoredActorByNameIsPassedThrough",
       {1000, 0, 500},
       {1000, 0, -500},
       IgnoringNames({"Box"}),
       true,
       0.5,
       {1000, 0, 0},
       {0, 0, 1},
       "Ground"},
      {"IgnoredActorByIdIsPassedThrough",
       {1000, 0, 500},
       {1000, 0, -500},
       IgnoringIds({kBoxId}),
       true,
       0.5,
       {1000, 0, 0},
       {0, 0, 1},
       "Ground"},
      {"EveryActorIgnoredMisses",
       {1000, 0, 500},
       {1000, 0, -500},
       IgnoringNames({"Box", "Ground"}),
       false,
       1.0,
       none,
       none,
       ""},
      {"UnknownIgnoredNameChangesNothing",
       {1000, 0, 500},
       {1000, 0, -500},
       IgnoringNames({"box"}),
       true,
       0.4,
       {1000, 0, 100},
       {0, 0, 1},
       "Box"},
      {"BlockingOnVisibility",
       {4000, 0, 100},
       {6000, 0, 100},
       {},
       true,
       0.495,
       {4990, 0, 100},
       {-1, 0, 0},
       "Screen"},
      {"IgnoringChannelPassesThrough",
       {4000, 0, 100},
       {6000, 0, 100},
       OnChannel(CollisionChannel::kCamera),
       true,
       0.745,
       {5490, 0, 100},
       {-1, 0, 0},
       "Backstop"},
      {"ZeroLengthSegmentMisses", {1000, 0, 50}, {1000, 0, 50}, {}, false, 1.0, none, none, ""},
  };
}

class SceneTrace : public ::testing::TestWithParam<TraceCase> {
 protected:
  // Runs once before the first parameterised test. Sharing the world is sound only because the
  // tests of this suite trace it and never change it.
  static void SetUpTestSuite() {
    scene_ = new Scene();
    BuildWorld(scene_);
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }
  // Static because GoogleTest makes a new fixture object for every test, while the scene has to
  // outlive them all.
  static Scene* scene_;
};
Scene* SceneTrace::scene_ = nullptr;

TEST_P(SceneTrace, SingleTraceReportsTheExpectedHit) {
  const TraceCase& c = GetParam();
  HitResult hit;
  // An assertion rather than an expectation, since the checks below choose their branch by c.hit
  // and would be meaningless if the trace disagreed.
  ASSERT_EQ(scene_->TraceSingle(c.start, c.end, c.params, &hit), c.hit);
  EXPECT_EQ(hit.blocking_hit, c.hit);
  EXPECT_NEAR(hit.time, c.time, 1e-5);
  EXPECT_EQ(hit.actor_name, c.actor);
  // A miss has to report neutral values, including distance 0 although the time is 1, so distance
  // alone cannot tell a miss from a hit at the start.
  if (!c.hit) {
    EXPECT_EQ(hit.distance, 0.0);
    EXPECT_EQ(hit.impact_point, Vector3d::Zero());
    EXPECT_EQ(hit.impact_normal, Vector3d::Zero());
    EXPECT_EQ(hit.component_id, kNoComponent);
    EXPECT_EQ(hit.stencil, 0);
    return;
  }
  // For BoxFrontFace this is 0.475 * 2000 = 950.
  EXPECT_NEAR(hit.distance, c.time * (c.end - c.start).norm(), 1e-2);
  EXPECT_LT((hit.impact_point - c.point).norm(), 1e-2) << hit.impact_point.transpose();
  EXPECT_LT((hit.impact_normal - c.normal).norm(), 1e-4) << hit.impact_normal.transpose();
  EXPECT_EQ(hit.component_name, std::string(c.actor) + "Mesh");
  // The reported id must lead back to the component in the current snapshot, whose own description
  // then supplies the expected actor id, stencil and colour.
  const SceneComponent* component = scene_->Snapshot()->FindComponent(hit.component_id);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(hit.actor_id, component->desc.actor_id);
  EXPECT_EQ(hit.stencil, component->desc.stencil);
  EXPECT_EQ(hit.material_color, component->desc.material_color);
}

TEST_P(SceneTrace, TestTraceAgreesWithSingleTrace) {
  const TraceCase& c = GetParam();
  EXPECT_EQ(scene_->TraceTest(c.start, c.end, c.params), c.hit);
}

TEST_P(SceneTrace, BatchedTraceAgreesWithSingleTrace) {
  const TraceCase& c = GetParam();
  WorkerPool pool(2);
  // Three copies of one segment must give three equal answers. Batches take float coordinates, so
  // the double points of the case are narrowed here and the results widened again for comparison.
  const std::vector<TraceSegment> segments(3, {c.start.cast<float>(), c.end.cast<float>()});
  std::vector<RayHit> hits;
  scene_->Snapshot()->TraceSingleBatch(segments, c.params, &hits, &pool);
  ASSERT_EQ(hits.size(), 3U);
  for (const RayHit& hit : hits) {
    EXPECT_EQ(hit.blocking_hit, c.hit);
    EXPECT_NEAR(hit.time, c.time, 1e-5);
    if (c.hit) {
      EXPECT_LT((hit.impact_point.cast<double>() - c.point).norm(), 1e-2);
      EXPECT_LT((hit.impact_normal.cast<double>() - c.normal).norm(), 1e-4);
      // The actor is checked by way of the component id, looked up in the snapshot.
      const SceneComponent* component = scene_->Snapshot()->FindComponent(hit.component_id);
      ASSERT_NE(component, nullptr);
      EXPECT_EQ(component->desc.actor_name, c.actor);
      EXPECT_EQ(hit.stencil, component->desc.stencil);
    } else {
      EXPECT_EQ(hit.component_id, kNoComponent);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SceneTrace, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TraceCase>& info) {
                           // The case name becomes part of the test name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Long batches go to Embree in chunks, traced as packets of neighbouring rays: each segment must
// still get its own hit, whether it starts inside a box, is passed through an ignored actor's
// box, or cannot be traced at all.
TEST(SceneTrace, LongBatchAgreesWithSingleTracesSegmentBySegment) {
  Scene scene;
  BuildWorld(&scene);
  // Runs of fans from three starts: in the open, inside the box, above the ground.
  const Eigen::Vector3f starts[] = {{500, 0, 50}, {1000, 0, 50}, {5000, 5000, 1000}};
  std::vector<TraceSegment> segments;
  for (int i = 0; i < 600; ++i) {
    // The start changes every 70 segments: 0 to 69 leave the open, 70 to 139 the inside of the
    // box, 140 to 209 the point above the ground, and 210 begins again with the first.
    const Eigen::Vector3f& start = starts[(i / 70) % 3];
    const float azimuth = 0.011F * static_cast<float>(i);
    // The elevation climbs from -0.6 to -0.002 over 300 segments and then repeats, so every ray
    // points at least slightly down, while the azimuth makes a little more than one full turn over
    // all 600.
    const float elevation = -0.6F + 0.002F * static_cast<float>(i % 300);
    const Eigen::Vector3f direction(std::cos(elevation) * std::cos(azimuth),
                                    std::cos(elevation) * std::sin(azimuth), std::sin(elevation));
    segments.push_back({start, start + 3000 * direction});
  }
  // Zero-length segments among good ones, two of them side by side. Number 300 starts inside the
  // box (300 / 70 = 4, and 4 % 3 = 1), yet must be a miss and not a hit at time 0.
  for (const std::size_t untraceable : {5, 64, 65, 300}) {
    segments[untraceable].end = segments[untraceable].start;
  }
  segments[401].start.x() = std::nanf("");

  WorkerPool pool(3);
  for (const TraceParams& params : {TraceParams(), IgnoringNames({"Box"})}) {
    // The same batch has to give the same answers with no pool at all and with three workers. The
    // cast gives both list entries one type, which the braced list needs.
    for (WorkerPool* used : {static_cast<WorkerPool*>(nullptr), &pool}) {
      std::vector<RayHit> hits;
      scene.Snapshot()->TraceSingleBatch(segments, params, &hits, used);
      ASSERT_EQ(hits.size(), segments.size());
      int blocked = 0;
      int started_inside = 0;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        HitResult single;
        const bool hit = scene.TraceSingle(segments[i].start.cast<double>(),
                                           segments[i].end.cast<double>(), params, &single);
        // Misses are compared too: the fields checked below must then agree on their neutral
        // values.
        ASSERT_EQ(hits[i].blocking_hit, hit);
        EXPECT_NEAR(hits[i].time, single.time, 1e-5);
        EXPECT_EQ(hits[i].component_id, single.component_id);
        EXPECT_EQ(hits[i].stencil, single.stencil);
        EXPECT_LT((hits[i].impact_point.cast<double>() - single.impact_point).norm(), 1e-2);
        EXPECT_LT((hits[i].impact_normal.cast<double>() - single.impact_normal).norm(), 1e-4);
        blocked += hit ? 1 : 0;
        // A time of exactly 0 marks a start inside a shape, which here only the box can give.
        started_inside += hit && single.time == 0.0 ? 1 : 0;
      }
      // The fans both hit and miss, and only an unignored box reports the starts inside it.
      EXPECT_GT(blocked, 100);
      EXPECT_LT(blocked, 500);
      // Both sides are booleans: with nothing ignored some starts must be reported inside the box,
      // and with "Box" ignored none may be.
      EXPECT_EQ(started_inside > 0, params.ignored_actor_names.empty());
    }
  }
}

TEST(SceneTrace, NonFiniteSegmentFindsNothing) {
  Scene scene;
  BuildWorld(&scene);
  HitResult hit;
  const Vector3d nan_point(std::nan(""), 0, 0);
  // The bad point is tried as the start here and as the end below.
  EXPECT_FALSE(scene.TraceSingle(nan_point, {1000, 0, 50}, {}, &hit));
  EXPECT_EQ(hit.time, 1.0);
  EXPECT_FALSE(scene.TraceTest({0, 0, 50}, nan_point, {}));
}

// Counts the engine's warnings while it lives.
class WarningCounter {
 public:
  // The sink captures this, so the counter must stay at one address while registered; the atomic
  // member already makes the class impossible to copy.
  WarningCounter()
      : sink_(AddLogSink([this](const FLogLine& line) {
          if (line.verbosity == ELogVerbosity::Warning) {
            ++count_;
          }
        })) {}
  // Unregistering here keeps the log from calling a sink whose counter is gone.
  ~WarningCounter() { RemoveLogSink(sink_); }
  int count() const { return count_; }

 private:
  // Declared before sink_ so that it is initialised before the sink is registered and can receive
  // a line. Atomic, so lines logged from several threads can be counted.
  std::atomic<int> count_{0};
  int sink_;
};

// The ray tracer aborts the process on a ray with a coordinate beyond about 1.8e18, in the world
// frame or in a component's own frame: every kind of trace answers such a segment, or one that is
// not finite, as a miss and warns once, while a segment just inside the range still traces.
TEST(SceneTrace, SegmentBeyondTheTraceableRangeFindsNothingAndWarnsOnce) {
  Scene scene;
  BuildWorld(&scene);
  // A box at a thousandth scale magnifies a ray reaching it a thousandfold in its own frame.
  ComponentDesc tiny = Component(20, "Tiny", BoxShape{{50, 50, 50}}, {0, 0, 0});
  // The half extent shrinks from 50 to 0.05, and a world coordinate of 1e15 becomes 1e18 in the
  // box's own frame.
  tiny.transform.Scale3D = ToFVector(Vector3d(1e-3, 1e-3, 1e-3));
  scene.AddComponent(tiny);
  scene.Commit();

  const double kInf = std::numeric_limits<double>::infinity();
  const double kLimit = kMaxTraceCoordinate;
  struct Case {
    const char* name;
    Vector3d start;
    Vector3d end;
  };
  // The end at -1e18 is within the ray tracer's own bound in the world frame, but the tiny box
  // would magnify it to 1e21. The case far to the side has both ends out of range though its line
  // passes close to the origin.
  const Case untraceable[] = {
      {"start far above", {0, 0, 1e20}, {0, 0, -100}},
      {"end far below", {0, 0, 100}, {0, 0, -1e18}},
      {"just beyond the range", {0, 0, kLimit * 1.01}, {0, 0, -kLimit}},
      {"far to the side", {-1e19, 5, 5}, {1e19, 5, 5}},
      {"infinite end", {0, 0, 100}, {0, 0, -kInf}},
      {"NaN start", {std::nan(""), 0, 100}, {0, 0, -100}},
  };
  // Created before the first bad trace so that it sees the one warning.
  WarningCounter warnings;
  for (const Case& c : untraceable) {
    SCOPED_TRACE(c.name);
    HitResult hit;
    EXPECT_FALSE(scene.TraceSingle(c.start, c.end, {}, &hit));
    EXPECT_EQ(hit.time, 1.0);
    EXPECT_FALSE(scene.TraceTest(c.start, c.end, {}));
    std::vector<HitResult> hits;
    EXPECT_FALSE(scene.TraceMulti(c.start, c.end, {}, &hits));
    EXPECT_TRUE(hits.empty());
    std::vector<RayHit> batch;
    // Even 1e20 fits in a float, so the batch receives a finite but untraceable segment here, not
    // an infinity.
    scene.Snapshot()->TraceSingleBatch({{c.start.cast<float>(), c.end.cast<float>()}}, {}, &batch);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_FALSE(batch[0].blocking_hit);
  }
  // Six segments traced in four ways make 24 refusals, but only the first may warn.
  EXPECT_EQ(warnings.count(), 1);

  // Straight down through the tiny box from the edge of the range: the box centre (z = 0) is
  // half way. The ground passes through that centre too, and a float ray this long cannot tell
  // the box's top from the ground (which one comes first differs between processors), so the
  // ground is passed through.
  TraceParams past_ground;
  past_ground.ignored_actor_ids = {kGroundId};
  HitResult hit;
  ASSERT_TRUE(scene.TraceSingle({0, 0, kLimit}, {0, 0, -kLimit}, past_ground, &hit));
  EXPECT_EQ(hit.component_name, "TinyMesh");
  // The box top is 0.05 above the centre, which is nothing against a segment of 2 * kLimit, so the
  // time is 0.5 within the tolerance.
  EXPECT_NEAR(hit.time, 0.5, 1e-6);
  EXPECT_TRUE(scene.TraceTest({0, 0, kLimit}, {0, 0, -kLimit}, past_ground));
  std::vector<RayHit> batch;
  // The ground is not ignored here, so either it or the box may come first; only the fact of a hit
  // is checked.
  scene.Snapshot()->TraceSingleBatch(
      {{Eigen::Vector3f(0, 0, 1e15F), Eigen::Vector3f(0, 0, -1e15F)}}, {}, &batch);
  EXPECT_TRUE(batch.at(0).blocking_hit);
  // Traces inside the range must not add a warning, so the count stays at 1.
  EXPECT_EQ(warnings.count(), 1);
}

}  // namespace
}  // namespace engine::collision
