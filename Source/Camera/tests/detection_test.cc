/*
 * Checks object detection from name filter to finished record. The filter tests need no engine;
 * the others load a level with a cube, a wall, a hull and a capture, move the actors, and call
 * gather, which ticks the engine once and then collects detections through view_. They cover which
 * actors are found, how their image boxes are projected and clamped, and how a detection becomes a
 * NED record with a geo point. view_ holds plain pointers to the capture and the filter, so both
 * must outlive each gather.
 */
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/detected_object_conversion.h"
#include "Source/Camera/detection_gathering.h"
#include "Source/Camera/object_filter.h"
#include "Source/global_ned_transform.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/geodesy.h"
#include "engine/framework/world.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::FRotator;
using engine::FVector;

// Sizes are full edge lengths in centimetres. The Cube reaches 50 units from its centre, a number
// the box tests build on; the Hull reaches 30 units along x and y and 15 along z.
constexpr const char* kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]},
  "/Game/Meshes/Hull": {"class": "StaticMesh", "primitive": "box", "size": [60, 60, 30]}
})";
// The Cube and a wall that blocks the static-world channel, both moved by each case.
constexpr const char* kLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Cube", "location": [500, 0, 0],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                   "collision": "BlockAll"}]},
  {"class": "StaticMeshActor", "name": "Wall", "location": [0, 0, -10000], "scale": [0.1, 20, 20],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                   "collision": "BlockAll"}]},
  {"class": "Actor", "name": "Eye",
   "components": [{"name": "Capture", "class": "SceneCaptureComponent2D", "root": true}]},
  {"class": "StaticMeshActor", "name": "Hull", "location": [0, 0, 10000],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Hull",
                   "collision": "BlockAll"}]}
]})";

// A pattern must cover the whole text, ignoring letter case, and "?" stands for exactly one
// character. For "a*b?" on "abcabd" the first b does not work, as four characters follow it; the
// star has to grow to "bca" so that the second b and d fit.
TEST(ObjectFilter, WildcardsAndCriteria) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"Cube", "cube*", true},  {"CUBE_12", "Cube*", true}, {"MyCube", "cube*", false},
      {"Cube", "c?be", true},   {"Cube", "c?e", false},     {"", "*", true},
      {"abcabd", "a*b?", true}, {"abc", "", false},         {"Cube", "*be", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesWildcard(c.text, c.pattern), c.matches) << c.text << " " << c.pattern;
  }
  FObjectFilter filter;
  // A filter without patterns matches nothing, rather than everything.
  EXPECT_FALSE(matchesWildcardMeshName(filter, "Cube"));
  addMeshNameFilter(filter, "Cube*");
  // Differs from the first pattern only in letter case, so it is not added again and the first
  // spelling stays.
  addMeshNameFilter(filter, "cUBE*");
  EXPECT_EQ(filter.wildcard_mesh_names_, std::vector<std::string>{"Cube*"});
  EXPECT_TRUE(matchesWildcardMeshName(filter, "cube7"));
}

// A capture at the origin looking along +x, 90° across the longer side of its image.
class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Empty.json", kLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    cube_ = world_->FindActorByName("Cube");
    wall_ = world_->FindActorByName("Wall");
    capture_ = engine::Cast<engine::USceneCaptureComponent2D>(
        world_->FindActorByName("Eye")->GetRootComponent());
    ASSERT_NE(capture_, nullptr);
    // At 90° the focal length is half the longer side: 320 pixels for 640 by 480.
    capture_->FOVAngle = 90;
    // Picks the actor "Cube" whatever the letter case. The wall is built from the same mesh but
    // must not be picked, as the "behind a wall" case shows with the wall in full view.
    addMeshNameFilter(filter_, "cube*");
    view_.detector = capture_;
    view_.capture = capture_;
    view_.width = 640;
    view_.height = 480;
    view_.filter = &filter_;
    view_.max_distance = 20000;
  }
  void TearDown() override { engine_->Shutdown(); }

  std::vector<FDetectionInfo> gather() {
    engine_->Tick();  // the collision scene takes up the moves
    // A new generator with the same seed on each call keeps results repeatable and independent of
    // earlier calls.
    std::mt19937 random(11);
    return gatherDetections(view_, random);
  }

  // Declared first and so destroyed last, after the engine that uses these files.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  engine::AActor* cube_ = nullptr;
  engine::AActor* wall_ = nullptr;
  engine::USceneCaptureComponent2D* capture_ = nullptr;
  FObjectFilter filter_;
  DetectionView view_;
};

TEST_F(DetectionTest, FindsWhatTheFilterPicksWithinTheRadiusAndInSight) {
  struct Case {
    const char* name;
    FVector cube;
    FVector wall;
    float radius;
    int width;
    bool found;
  };
  // Far below the camera and outside its view, where the wall can hide nothing.
  const FVector kWallAway(0, 0, -10000);
  // The radius is inclusive and runs to the actor's location, not to its nearest face: at x 501
  // the cube's front face is at 451, within the 500, and it is still not found. The wall is 10
  // units thick and 2000 across, so at x 300 it covers the whole cube. A width of 0 stands for a
  // view without an image.
  const Case cases[] = {
      {"ahead", {500, 0, 0}, kWallAway, 20000, 640, true},
      {"exactly at the radius", {500, 0, 0}, kWallAway, 500, 640, true},
      {"a centimetre beyond", {501, 0, 0}, kWallAway, 500, 640, false},
      {"behind the camera", {-500, 0, 0}, kWallAway, 20000, 640, false},
      {"behind a wall", {500, 0, 0}, {300, 0, 0}, 20000, 640, false},
      {"no target", {500, 0, 0}, kWallAway, 20000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cube_->SetActorLocation(c.cube);
    wall_->SetActorLocation(c.wall);
    view_.max_distance = c.radius;
    view_.width = c.width;
    const auto found = gather();
    // A fatal check, so that found[0] is not read from an empty list; it also rules out extra
    // detections.
    ASSERT_EQ(found.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(found[0].Actor, cube_);
    }
  }
  // An empty filter picks nothing.
  FObjectFilter empty;
  view_.filter = &empty;
  // Everything but the filter goes back to the "ahead" case, so only the empty filter can explain
  // an empty result.
  view_.max_distance = 20000;
  view_.width = 640;
  cube_->SetActorLocation({500, 0, 0});
  wall_->SetActorLocation(kWallAway);
  EXPECT_TRUE(gather().empty());
}

TEST_F(DetectionTest, AVehiclesCameraSeesOutOfTheVehiclesOwnBody) {
  // A hull around the camera, as a drone's body box holds its front camera's mount.
  engine::AActor* hull = world_->FindActorByName("Hull");
  engine::AActor* eye = capture_->GetOwner();
  // The hull now spans x from -20 to 40, with the camera at the origin inside it.
  hull->SetActorLocation({10, 0, 0});
  struct Case {
    const char* name;
    bool eye_on_hull;
    FVector wall;
    bool found;
  };
  // The first two cases differ only in the attachment: the same hull blocks the view when it is
  // foreign and is ignored when it carries the camera. The third shows that other actors still
  // block.
  const Case cases[] = {
      {"in another actor's hull", false, {0, 0, -10000}, false},
      {"on its own vehicle", true, {0, 0, -10000}, true},
      {"on its own vehicle, behind a wall", true, {300, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.eye_on_hull) {
      // Keeping the world transform leaves the eye at the origin, so the geometry is the same in
      // each case.
      eye->AttachToActor(hull, engine::FAttachmentTransformRules::KeepWorldTransform());
    } else {
      eye->DetachFromActor();
    }
    wall_->SetActorLocation(c.wall);
    const auto found = gather();
    ASSERT_EQ(found.size(), c.found ? 1u : 0u);
    if (c.found) {
      EXPECT_EQ(found[0].Actor, cube_);
    }
  }
}

TEST_F(DetectionTest, BoxesAreTheCornersProjectedLikeTheImage) {
  // Corners at x 450 (nearest) spread ±50 units: ±320 · 50 / 450 pixels about the centre,
  // the focal length being half the longer side in both layouts.
  const float spread = 320.0F * 50 / 450;
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{640, 480}, Case{480, 640}}) {
    SCOPED_TRACE(c.width);
    view_.width = c.width;
    view_.height = c.height;
    const auto found = gather();
    ASSERT_EQ(found.size(), 1u);
    const engine::FBox2D& box = found[0].Box2D;
    EXPECT_NEAR(box.Min.X, c.width / 2.0F - spread, 1e-3);
    EXPECT_NEAR(box.Max.X, c.width / 2.0F + spread, 1e-3);
    EXPECT_NEAR(box.Min.Y, c.height / 2.0F - spread, 1e-3);
    EXPECT_NEAR(box.Max.Y, c.height / 2.0F + spread, 1e-3);
  }
  // Partly out of the image: clamped to it.
  view_.width = 640;
  view_.height = 480;
  // The centre projects to x 320 + 320 · 180 / 200 = 608, inside the image, but the corner at
  // (150, 230) lands near 811 and is cut to 640.
  cube_->SetActorLocation({200, 180, 0});
  const auto found = gather();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Box2D.Max.X, 640.0F);
  EXPECT_GE(found[0].Box2D.Min.Y, 0.0F);
}

TEST_F(DetectionTest, RelativePoseIsTheActorSeenFromTheCamera) {
  cube_->SetActorRotation(FRotator(0, 30, 0));
  capture_->GetOwner()->SetActorLocation({0, 0, 0});
  const auto found = gather();
  ASSERT_EQ(found.size(), 1u);
  const engine::FTransform& relative = found[0].RelativeTransform;
  EXPECT_TRUE(relative.GetLocation().Equals(FVector(500, 0, 0), 1e-3F));
  EXPECT_NEAR(relative.GetRotation().Rotator().Yaw, 30.0F, 1e-3);
  // The box in the camera's frame.
  EXPECT_TRUE(found[0].Box3D.Max.Equals(FVector(500 + 50 * std::sqrt(2.0F) * std::cos(0.2618F),
                                                50 * std::sqrt(2.0F) * std::cos(0.2618F), 50),
                                        1e-2F));

  // As a record: NED metres about the camera, the local offset left out of camera-frame
  // vectors; the geo point from the global frame.
  const GeoPoint home(47.641468, -122.140165, 122);
  // A vehicle's transform: its pivot (the wall, far below) gives it a local offset.
  const GlobalNedTransform global(engine::FTransform(), nullptr, 100);
  const GlobalNedTransform ned(global, wall_);
  // Without a real offset, the position check below could not tell whether the conversion leaves
  // it out.
  ASSERT_GT(ned.getLocalOffset().Size(), 1.0F);
  const DetectedObject object = toDetectedObject(found[0], ned, home);
  EXPECT_EQ(object.name, "Cube");
  EXPECT_TRUE(object.relative_pose.position.isApprox(Vec3f(5, 0, 0)));
  const Quatf yaw30(Eigen::AngleAxisf(30 * 3.14159265F / 180, Vec3f::UnitZ()));
  // A quaternion and its negative are the same rotation, but isApprox compares coefficients, so
  // either sign is accepted.
  EXPECT_TRUE(object.relative_pose.orientation.isApprox(yaw30, 1e-4F) ||
              object.relative_pose.orientation.isApprox(Quatf(-yaw30.coeffs()), 1e-4F));
  // NED z points down, so the engine's upper corner at +50 cm becomes -0.5 m: max is the converted
  // corner, not the larger z.
  EXPECT_NEAR(object.box3D.max.z(), -0.5F, 1e-4);
  // The camera stands at the global origin, which home describes, so the cube lies 5 m north of
  // home.
  const GeoPoint at = nedToGeoPoint(Vec3f(5, 0, 0), home);
  EXPECT_NEAR(object.geo_point.latitude, at.latitude, 1e-9);
  EXPECT_NEAR(object.geo_point.longitude, at.longitude, 1e-9);
}

}  // namespace
}  // namespace qalt
