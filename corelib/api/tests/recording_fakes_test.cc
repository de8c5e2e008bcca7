/*
 * Checks that the two recording fakes log what reaches them and give back what the test prepared.
 * Each test keeps two handles on one object: the fake, to set answers and read logs, and a
 * reference to its interface, to make the calls as production code would.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/api/tests/recording_world_sim_api.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordingVehicleSimApi;
using testing::RecordingWorldSimApi;
using ::testing::ThrowsMessage;

// Tests of the layers above read the fakes' logs; the logs must say exactly what arrived.
TEST(RecordingWorldSimApi, RecordsArgumentsAndAnswersSetResults) {
  RecordingWorldSimApi fake;
  WorldSimInterface& world = fake;
  fake.calls.setResult("simSetObjectPose", true);
  // The answer is stored under the exact type given here, and the fake asks for the same type, so
  // the vector is spelled out.
  fake.calls.setResult("listVehicles", std::vector<std::string>{"a", "b"});

  Pose3D pose(Vec3f(1, 2.5f, -3), Quatf(0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_TRUE(world.simSetObjectPose("Cube", pose, false));
  // Nothing was set for this operation, so the answer is bool(), which is false.
  EXPECT_FALSE(world.simDestroyObject("Cube"));
  EXPECT_THAT(world.listVehicles(), ElementsAre("a", "b"));
  world.simSetCameraFov(45.5f, CameraRef("front", "Drone1", true));
  world.simPlotPoints({Vec3f(1, 2, 3)}, {1, 0, 0, 1}, 5, 2.5f, true);

  EXPECT_THAT(fake.calls.callNames(),
              ElementsAre("simSetObjectPose", "simDestroyObject", "listVehicles", "simSetCameraFov",
                          "simPlotPoints"));
  // %g drops needless decimals: 1 stays 1 and 2.5 stays 2.5.
  EXPECT_EQ(fake.calls.lastArgs("simSetObjectPose"),
            "\"Cube\", {(1, 2.5, -3) (0.5, 0.5, 0.5, 0.5)}, false");
  EXPECT_EQ(fake.calls.lastArgs("simSetCameraFov"), "45.5, camera(\"front\", \"Drone1\", true)");
  EXPECT_EQ(fake.calls.lastArgs("simPlotPoints"), "[(1, 2, 3)], [1, 0, 0, 1], 5, 2.5, true");
  // A call without arguments gives an empty text, so a call that never came has to throw to be
  // told apart.
  EXPECT_THROW(fake.calls.lastArgs("reset"), std::logic_error);
}

TEST(RecordingWorldSimApi, ThrowsTheErrorSetForAnOperation) {
  RecordingWorldSimApi fake;
  fake.calls.setError("simSpawnObject", "Engine could not spawn Chair");
  WorldSimInterface& world = fake;
  EXPECT_THAT(
      [&] {
        world.simSpawnObject("c", "Chair", Pose3D(), Vec3f::Ones(), false, false);
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("could not spawn Chair")));
  // The call is logged before it throws, so a test sees what the failing call got.
  EXPECT_EQ(fake.calls.count("simSpawnObject"), 1u);
}

TEST(RecordingVehicleSimApi, CollisionReadsAndImageCapture) {
  RecordingVehicleSimApi fake("Drone1");
  VehicleSimInterface& vehicle = fake;
  fake.collision_info.has_collided = true;
  fake.collision_info.object_name = "Wall";

  // The plain read leaves the flag set for the next line.
  EXPECT_TRUE(vehicle.getCollisionInfo().has_collided);
  EXPECT_TRUE(vehicle.getCollisionInfoAndReset().has_collided);
  // The reset above cleared only has_collided, so object_name is still there.
  CollisionInfo after = vehicle.getCollisionInfoAndReset();
  EXPECT_FALSE(after.has_collided);
  EXPECT_EQ(after.object_name, "Wall");

  std::vector<ImageResult> results;
  vehicle.getImageCapture()->captureImageSet(
      {ImageQuery("front", ImageType::DepthPlanar, true, false)}, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].camera_name, "front");
  EXPECT_EQ(results[0].image_type, ImageType::DepthPlanar);
  // The capture has its own recorder, so this call isn't in fake.calls. DepthPlanar shows as type1
  // because image types are logged by number.
  EXPECT_EQ(fake.image_capture.calls.lastArgs("captureImageSet"),
            "[query(\"front\", type1, true, false)]");
  EXPECT_EQ(vehicle.getVehicleName(), "Drone1");
}

}  // namespace
}  // namespace qalt
