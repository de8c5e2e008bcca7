#include "Source/Vehicles/Multirotor/ground_rest.h"

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Source/Vehicles/tests/box_world_test_fixture.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"

namespace qalt {
namespace {

using engine::FQuat;
using engine::FRotator;
using engine::FTransform;
using engine::FVector;

constexpr double kDegrees = M_PI / 180;

// Ground 400 m wide with its top at z 0; two slabs 10 m square and 1 m thick, centred at the
// ground's height and tilted about y by 60 and 25 degrees; and a quad-sized box (60 x 60 x 20
// units) to drop. Nothing but the ground's edge beyond.
class GroundRestTest : public testing::BoxWorldTest {
 protected:
  void SetUp() override {
    BoxWorldTest::SetUp();
    spawnBox("Ground", FTransform(FQuat::Identity(), {0, 0, -50}, {400, 400, 1}));
    spawnBox("Steep", FTransform(FRotator(60, 0, 0).Quaternion(), {3000, 0, 0}, {10, 10, 1}));
    spawnBox("Gentle", FTransform(FRotator(25, 0, 0).Quaternion(), {-3000, 0, 0}, {10, 10, 1}));
    drone_ = spawnBox("Drone", FTransform(FQuat::Identity(), {0, 0, 100}, {0.6f, 0.6f, 0.2f}));
  }

  engine::AStaticMeshActor* drone_ = nullptr;
};

TEST_F(GroundRestTest, ADropEndsOnTheGroundBelowOrNowhere) {
  struct Case {
    const char* name;
    FVector from;
    std::optional<float> rest_z;
  };
  const Case cases[] = {
      {"a metre up", {800, 0, 100}, 10},
      {"high up", {-2600, -600, 50000}, 10},
      {"resting already", {0, 0, 10.01f}, 10},
      {"past the ground's edge", {30000, 0, 100}, std::nullopt},
      {"over a 60 degree slope", {3000, 0, 2000}, std::nullopt},
      {"inside the ground", {0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drone_->SetActorLocation(c.from);
    const std::optional<FVector> rest = findGroundRest(*drone_, FQuat::Identity());
    ASSERT_EQ(rest.has_value(), c.rest_z.has_value());
    // Only found: the drone stays where it was.
    EXPECT_TRUE(drone_->GetActorLocation().Equals(c.from, 1e-3f));
    if (!rest)
      continue;
    EXPECT_NEAR(rest->Z, *c.rest_z, 0.05f);
    EXPECT_NEAR(rest->X, c.from.X, 1e-3f);
    EXPECT_NEAR(rest->Y, c.from.Y, 1e-3f);
  }
}

// Level on the 25 degree slab's face, the box's lowest edge touches it: the centre sits 10 units
// over the face plus the rise over the box's half reach down the slope. Turned 45 degrees, a
// corner reaches farther.
TEST_F(GroundRestTest, AGentleSlopeIsGroundAndTheDropKeepsTheGivenTurn) {
  const double slope = 25 * kDegrees;
  const double face_at_centre = 50 / std::cos(slope);
  struct Case {
    const char* name;
    float yaw;
    double reach;
  };
  for (const Case& c : {Case{"square", 0, 30}, Case{"turned", 45, 30 * std::sqrt(2.0)}}) {
    SCOPED_TRACE(c.name);
    drone_->SetActorLocation({-3000, 0, 2000});
    const std::optional<FVector> rest = findGroundRest(*drone_, FRotator(0, c.yaw, 0).Quaternion());
    ASSERT_TRUE(rest.has_value());
    EXPECT_NEAR(rest->Z, face_at_centre + 10 + c.reach * std::tan(slope), 0.1);
  }
}

}  // namespace
}  // namespace qalt
