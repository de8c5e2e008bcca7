/*
 * Checks the conversions between engine coordinates, where z points up, and NED coordinates in
 * metres, where z points down, for points, lengths, rotations and whole poses. A transform is
 * built from the origin actor's transform, an optional pivot actor and a number of engine units
 * per metre. The global frame starts at the origin's translation, the relative frame only scales
 * and flips z, and the local frame starts at the pivot's ground point. The last tests cover the
 * helpers for angular velocity, the not-a-number pose and geo point text.
 */
#include "Source/global_ned_transform.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "Source/ned_helpers.h"
#include "engine/core/rotator.h"
#include "engine/framework/actor.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::FQuat;
using engine::FRotator;
using engine::FTransform;
using engine::FVector;

void expectNear(const FVector& actual, const FVector& expected, float tolerance = 1e-3f) {
  EXPECT_TRUE(actual.Equals(expected, tolerance))
      << actual.ToString() << " vs " << expected.ToString();
}

// isApprox measures the error relative to the vectors' size, which leaves no tolerance when one of
// them is zero. The absolute distance covers that case, such as the point (0, 0, 0) in the round
// trips.
void expectNear(const Vec3f& actual, const Vec3f& expected, float tolerance = 1e-5f) {
  EXPECT_TRUE(actual.isApprox(expected, tolerance) || (actual - expected).norm() < tolerance)
      << actual.transpose() << " vs " << expected.transpose();
}

// Same rotation, whichever sign the quaternion has.
void expectSameRotation(const Quatf& actual, const Quatf& expected) {
  // A unit quaternion q and its negative -q describe the same rotation, and their dot product is 1
  // or -1, so the absolute value is compared with 1.
  EXPECT_NEAR(std::fabs(actual.dot(expected)), 1.0f, 1e-5f)
      << actual.coeffs().transpose() << " vs " << expected.coeffs().transpose();
}

TEST(GlobalNedTransform, GlobalFrameFormulaAndWayBack) {
  const GlobalNedTransform t(FTransform(FQuat(), FVector(10, 20, 30)), nullptr, 100);
  // Each metre is 100 units and z changes sign: 10 + 1 * 100 = 110, 20 + 2 * 100 = 220 and 30 - 3
  // * 100 = -270.
  const FVector engine_point = t.fromGlobalNed(Vec3f(1, 2, 3));
  expectNear(engine_point, FVector(110, 220, -270));
  expectNear(t.toGlobalNed(engine_point), Vec3f(1, 2, 3));
}

// A moved origin, a scale other than 100 and a yawed origin actor, whose rotation is ignored.
class ShiftedTransform : public ::testing::Test {
 protected:
  const GlobalNedTransform t_{FTransform(FRotator(0, 75, 0), FVector(-350, 1200, 45)), nullptr, 40};
};

TEST_F(ShiftedTransform, PositionsVelocitiesAndScalesRoundTrip) {
  const Vec3f points[] = {Vec3f(0, 0, 0), Vec3f(12.5f, -3, -7), Vec3f(-100, 250, 4)};
  for (const Vec3f& p : points) {
    // Adding an origin of up to 1200 units and taking it off again costs float digits, so the
    // tolerance is 1e-4 here and not the default 1e-5.
    expectNear(t_.toGlobalNed(t_.fromGlobalNed(p)), p, 1e-4f);
    expectNear(t_.toRelativeNed(t_.fromRelativeNed(p)), p, 1e-4f);
    // Without a pivot the local frame is the engine origin's.
    expectNear(t_.toLocalNed(t_.fromLocalNed(p)), p, 1e-4f);
  }
  // NED x stays along engine x whatever the origin actor's yaw; down is engine -z.
  expectNear(t_.fromRelativeNed(Vec3f(1, 0, 0)), FVector(40, 0, 0));
  expectNear(t_.fromRelativeNed(Vec3f(0, 0, 1)), FVector(0, 0, -40));
  // NED zero lands on the origin actor's location itself; the relative conversions above leave
  // that translation out.
  expectNear(t_.fromGlobalNed(Vec3f(0, 0, 0)), FVector(-350, 1200, 45));
  // At 40 units per metre, 2.5 m is 100 units.
  EXPECT_FLOAT_EQ(t_.metersToUnits(2.5f), 100);
  EXPECT_FLOAT_EQ(t_.unitsToMeters(100), 2.5f);
}

TEST_F(ShiftedTransform, PosesRoundTripWithTheirRotations) {
  const FRotator rotators[] = {{0, 0, 0}, {30, -120, 10}, {-80, 170, -45}};
  for (const FRotator& r : rotators) {
    const FTransform engine_transform(r, FVector(500, -20, 300));
    const Pose3D pose = t_.toGlobalNed(engine_transform);
    const FTransform back = t_.fromGlobalNed(pose);
    expectNear(back.Translation, engine_transform.Translation);
    EXPECT_TRUE(back.Rotator().Equals(r, 1e-2f)) << back.Rotator().ToString();
    // A pose holds a position and an orientation but no scale, so the transform made from it has
    // unit scale.
    EXPECT_EQ(back.Scale3D, FVector::OneVector());
  }
}

// The engine rotator's roll, pitch and yaw map onto the aerospace quaternion of the same angles.
TEST(GlobalNedTransform, OrientationIsTheAerospaceQuaternion) {
  struct Angles {
    float roll, pitch, yaw;
  };
  const Angles table[] = {{0, 0, 0},  {30, 0, 0},     {0, 30, 0},
                          {0, 0, 30}, {-45, 20, 170}, {10, -80, -120}};
  constexpr float kDeg = 3.14159265f / 180;
  for (const Angles& a : table) {
    // FRotator takes pitch, yaw, roll, while the table lists roll, pitch, yaw, so the arguments
    // are reordered here.
    const Quatf ned =
        GlobalNedTransform::convertOrientation(FRotator(a.pitch, a.yaw, a.roll).Quaternion());
    // In an Eigen product the rightmost rotation applies first: roll about x, then pitch about y,
    // then yaw about z. Changing the order would change the rows that combine several angles.
    const Quatf aerospace = Eigen::AngleAxisf(a.yaw * kDeg, Vec3f::UnitZ()) *
                            Eigen::AngleAxisf(a.pitch * kDeg, Vec3f::UnitY()) *
                            Eigen::AngleAxisf(a.roll * kDeg, Vec3f::UnitX());
    expectSameRotation(ned, aerospace);
    // The conversion is its own inverse.
    const FQuat engine_back = GlobalNedTransform::convertOrientation(ned);
    expectSameRotation(GlobalNedTransform::convertOrientation(engine_back), ned);
  }
}

// A vehicle's local origin is where it stood on the ground: half its colliding height below.
TEST(GlobalNedTransform, PivotPutsTheLocalOriginUnderTheVehicle) {
  engine::testing::TempContent content;
  content.Write("assets.json", engine::testing::kBasicAssets);
  content.Write("Maps/Empty.json", R"({"actors": [
    {"class": "StaticMeshActor", "name": "Vehicle", "location": [300, -200, 150],
     "scale": [1, 1, 0.5],
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                     "collision": "BlockAll"}]}]})");
  engine::UEngine engine(engine::testing::TestEngineConfig(content.Root()));
  ASSERT_TRUE(engine.Start());
  const engine::AActor* vehicle = engine.GetWorld()->FindActorByName("Vehicle");
  ASSERT_NE(vehicle, nullptr);

  const GlobalNedTransform global(FTransform(FQuat(), FVector(10, 10, 10)), nullptr, 50);
  const GlobalNedTransform local(global, vehicle);
  // The cube is 100 high, scaled by one half: half height 25.
  expectNear(local.getLocalOffset(), FVector(300, -200, 125));
  // The vehicle's centre is at z 150 and the local origin at 125, so it sits 25 units, or 0.5 m at
  // 50 units per metre, above it; up is negative in NED.
  expectNear(local.toLocalNed(vehicle->GetActorLocation()), Vec3f(0, 0, -0.5f));
  // The global frame keeps its own origin at (10, 10, 10) despite the pivot: (300 - 10) / 50 =
  // 5.8, (-200 - 10) / 50 = -4.2 and -(150 - 10) / 50 = -2.8.
  expectNear(local.toGlobalNed(vehicle->GetActorLocation()), Vec3f(5.8f, -4.2f, -2.8f));
}

TEST(NedHelpers, AngularVelocityFromTwoOrientations) {
  constexpr float kPi = 3.14159265f;
  auto yaw = [](float degrees) {
    return Quatf(Eigen::AngleAxisf(degrees * kPi / 180, Vec3f::UnitZ()));
  };
  struct Case {
    const char* label;
    Quatf from, to;
    float dt;
    Vec3f expected;
  };
  // From yaw 170 to -170 the short way is 20 degrees forward through 180, not 340 back. A 45
  // degree turn in 0.5 s is 90 degrees per second, and 0.2 rad in 0.1 s is 2 rad/s. A time step of
  // zero or NaN must give a zero rate, since dividing by it would spread infinities or NaN.
  const Case cases[] = {
      {"quarter turn in a second", Quatf::Identity(), yaw(90), 1, Vec3f(0, 0, kPi / 2)},
      {"through 180 the short way", yaw(170), yaw(-170), 1, Vec3f(0, 0, 20 * kPi / 180)},
      {"half a second doubles the rate", Quatf::Identity(), yaw(45), 0.5f, Vec3f(0, 0, kPi / 2)},
      {"no time, no rate", Quatf::Identity(), yaw(90), 0, Vec3f::Zero()},
      {"not a number, no rate", Quatf::Identity(), yaw(90), NAN, Vec3f::Zero()},
      {"roll about body x", Quatf::Identity(), Quatf(Eigen::AngleAxisf(0.2f, Vec3f::UnitX())), 0.1f,
       Vec3f(2, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectNear(angularVelocityFromOrientations(c.from, c.to, c.dt), c.expected, 1e-4f);
  }
}

TEST(NedHelpers, NanPoseAndGeoPointText) {
  const Pose3D pose = nanPose();
  EXPECT_TRUE(pose.position.array().isNaN().all());
  EXPECT_TRUE(pose.orientation.coeffs().array().isNaN().all());
  // The text has latitude, longitude and altitude with six decimals each, so 122 is written as
  // 122.000000.
  EXPECT_EQ(geoPointToString(GeoPoint(47.641468, -122.140165, 122)),
            "47.641468, -122.140165, 122.000000");
}

}  // namespace
}  // namespace qalt
