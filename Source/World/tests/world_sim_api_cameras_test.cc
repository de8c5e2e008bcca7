/*
 * Tests the camera operations of the world API against the real camera object of a running
 * computer-vision simulation. The fixture starts the engine with settings from the command line,
 * then finds the sim mode, its world API and the vehicle's front camera. Tests send calls through
 * onWorker and compare the results both with the API's own getters and with the state of the
 * camera itself. The calls name their camera by a CameraRef, and a reference that matches nothing
 * ends in std::invalid_argument. Images and detections are checked against a cube at a known
 * distance.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/pip_camera.h"
#include "Source/Camera/pip_camera_class.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/World/world_sim_api.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/world.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

// Lets a test pass a number that stands for no image type, such as 10, where the camera's ten
// types are 0 to 9.
ImageType kind(int t) {
  return static_cast<ImageType>(t);
}

// The shipped world in the computer-vision mode: its vehicle's front camera, filed as
// "front_center", "0" and others, looks at the 2 m Cube 10 m ahead. The test thread is the game
// thread; the world API is called from workers.
class WorldSimApiCamerasTest : public ::testing::Test {
 protected:
  // The types are registered and the command line is set before the engine starts, because the sim
  // mode is set up from them during the start. The ASSERT checks keep a test body from running
  // with null pointers.
  void SetUp() override {
    registerVonrelTypes();
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt"));
    ASSERT_TRUE(engine_->Start());
    engine_->Tick();
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
    api_ = sim_mode_->getApiProvider()->getWorldSimApi();
    ASSERT_NE(api_, nullptr);
    front_ = dynamic_cast<PawnSimAdapter*>(sim_mode_->getApiProvider()->getVehicleSimApi(""))
                 ->getCamera("front_center");
    ASSERT_NE(front_, nullptr);
  }
  // The command line belongs to the whole process, so it is emptied again; otherwise these
  // settings would carry over to later tests in the same binary.
  void TearDown() override {
    engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  // Runs the call on another thread and hands its result back to the test thread. An exception
  // thrown by the call comes out here too, which the EXPECT_THROW checks depend on.
  template <class Call>
  auto onWorker(Call call) {
    return testing::onWorker(*engine_, std::move(call));
  }

  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
  WorldSimInterface* api_ = nullptr;
  APIPCamera* front_ = nullptr;
};

TEST_F(WorldSimApiCamerasTest, CameraReferencesNameCamerasExactly) {
  APIPCamera* outside = engine::Cast<APIPCamera>(engine_->GetWorld()->SpawnActor(
      loadPipCameraClass(), engine::FTransform(), engine::FActorSpawnParameters()));
  // Makes the spawned camera reachable by name as an external one; without this entry the Observer
  // row below would find nothing.
  sim_mode_->getExternalCameras().insert("Observer", outside);
  struct Case {
    CameraRef ref;
    APIPCamera* found;
  };
  // The last field of a reference chooses the external cameras. With it set the vehicle name is
  // ignored, so Observer is found despite NoSuchVehicle, while front_center is not, being a
  // vehicle's camera. Without it an unknown vehicle is an error, and so is Front_center, since
  // case counts.
  const Case cases[] = {
      {{"0", "", false}, front_},
      {{"front_center", "", false}, front_},
      {{"Front_center", "", false}, nullptr},
      {{"front_center", "NoSuchVehicle", false}, nullptr},
      {{"Observer", "NoSuchVehicle", true}, outside},
      {{"front_center", "", true}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref.camera_name + "/" + c.ref.vehicle_name);
    if (c.found == nullptr) {
      EXPECT_THROW(onWorker([&] {
                     return api_->simSetCameraFov(33, c.ref);
                   }),
                   std::invalid_argument);
      continue;
    }
    onWorker([&] {
      return api_->simSetCameraFov(40, c.ref);
    });
    const CameraInfo info = onWorker([&] {
      return api_->simGetCameraInfo(c.ref);
    });
    EXPECT_NEAR(info.fov, 40.0F, 1e-3);
    // Looks at the camera object directly. Reading back through the API alone could not show that
    // the reference led to the expected camera.
    EXPECT_NEAR(c.found->captureComponentOf(ImageType::Scene, false)->FOVAngle, 40.0F, 1e-4);
  }
  // Detection ops refuse a type beyond the camera's ten, touching nothing.
  EXPECT_THROW(onWorker([&] {
                 return api_->simClearDetectionMeshNames(kind(10), {"0", "", false});
               }),
               std::invalid_argument);
}

// The optics rows reach the named camera's own lens, filmback and focus.
TEST_F(WorldSimApiCamerasTest, LensFilmbackFocusAndDistortionReachTheCamera) {
  const CameraRef front{"front_center", "", false};
  onWorker([&] {
    return api_->simSetFocalLength(35, front);
  });
  EXPECT_FLOAT_EQ(onWorker([&] {
                    return api_->simGetFocalLength(front);
                  }),
                  35.0F);
  EXPECT_FLOAT_EQ(front_->getFocalLength(), 35.0F);
  // Setting the filmback answers with its aspect ratio, width over height: 36 / 24 = 1.5.
  EXPECT_FLOAT_EQ(onWorker([&] {
                    return api_->simSetFilmbackSettings(36, 24, front);
                  }),
                  1.5F);
  EXPECT_EQ(onWorker([&] {
              return api_->simGetFilmbackSettings(front);
            }),
            front_->getFilmbackSettings());
  onWorker([&] {
    return api_->simSetFocusDistance(250, front);
  });
  EXPECT_FLOAT_EQ(onWorker([&] {
                    return api_->simGetFocusDistance(front);
                  }),
                  250.0F);
  onWorker([&] {
    return api_->simSetFocusAperture(4, front);
  });
  EXPECT_FLOAT_EQ(onWorker([&] {
                    return api_->simGetFocusAperture(front);
                  }),
                  4.0F);
  // Both sides read the same camera with no change in between, so exact equality is right even for
  // a float.
  EXPECT_EQ(onWorker([&] {
              return api_->simGetCurrentFieldOfView(front);
            }),
            front_->getCurrentFieldOfView());
  EXPECT_EQ(onWorker([&] {
              return api_->simGetDistortionParams(front);
            }).size(),
            5u);
  EXPECT_THROW(onWorker([&] {
                 return api_->simGetFocalLength({"nope", "", false});
               }),
               std::invalid_argument);
}

TEST_F(WorldSimApiCamerasTest, PoseIsSetRelativeToTheParentOrLeftToTheGimbal) {
  Pose3D pose(Vec3f(1, 2, 3), Quatf(Eigen::AngleAxisf(0.5F, Vec3f::UnitZ())));
  onWorker([&] {
    return api_->simSetCameraPose(pose, {"0", "", false});
  });
  // Metres become 100 units each and z changes sign, so (1, 2, 3) lands at (100, 200, -300)
  // relative to the parent.
  EXPECT_TRUE(front_->GetRootComponent()->GetRelativeLocation().Equals({100, 200, -300}, 1e-3F));
  // 0.5 radians is 28.6479 degrees. The yaw keeps its sign even though z is turned over.
  EXPECT_NEAR(front_->GetRootComponent()->GetRelativeRotation().Yaw, 28.6479F, 1e-3);

  // With the gimbal on, the location moves at once and the rotation becomes its target.
  CameraSettings settings = front_->getCameraSettings();
  // Any difference between the two halves of this test comes from this one value, as the other
  // settings are copied from the camera.
  settings.gimbal.stabilization = 0.5F;
  front_->applyCameraSettings(settings, *front_->getNedTransform());
  pose = Pose3D(Vec3f(0, 0, -1), Quatf(Eigen::AngleAxisf(-0.5F, Vec3f::UnitZ())));
  onWorker([&] {
    return api_->simSetCameraPose(pose, {"0", "", false});
  });
  EXPECT_TRUE(front_->GetRootComponent()->GetRelativeLocation().Equals({0, 0, 100}, 1e-3F));
  // The new yaw is the negative of the first, so a target left over from the earlier pose could
  // not pass.
  EXPECT_NEAR(front_->getGimbalTarget().Yaw, -28.6479F, 1e-3);
  EXPECT_NEAR(front_->getGimbalTarget().Pitch, 0.0F, 1e-3);
}

TEST_F(WorldSimApiCamerasTest, ImagesAndDetectionsOfTheVehicleCamera) {
  const CameraRef front{"front_center", "", false};
  // The query asks for float pixels and no compression, so the depths can be read straight from
  // image_data_float, stored row by row.
  const ImageQuery depth("0", ImageType::DepthPlanar, true, false);
  const auto images = onWorker([&] {
    return api_->simGetImages({depth}, "", false);
  });
  ASSERT_EQ(images.size(), 1u);
  const ImageResult& image = images[0];
  ASSERT_GT(image.width, 0);
  // The Cube's near face, 9 m ahead, fills the middle of the image.
  EXPECT_EQ(image.image_data_float[(image.height / 2) * image.width + image.width / 2], 9.0F);
  EXPECT_THROW(onWorker([&] {
                 return api_->simGetImages({depth}, "NoSuchVehicle", false);
               }),
               std::invalid_argument);
  const std::vector<uint8_t> png = onWorker([&] {
    return api_->simGetImage(ImageType::Scene, front);
  });
  // A PNG file starts with an 8-byte signature whose second to fourth bytes are the letters PNG.
  // Asking for more than 8 bytes also makes the index below valid.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');

  // Scene is enabled now; Segmentation never was.
  onWorker([&] {
    return api_->simAddDetectionFilterMeshName(ImageType::Scene, "cube*", front);
  });
  onWorker([&] {
    return api_->simAddDetectionFilterMeshName(ImageType::Segmentation, "cube*", front);
  });
  // The name filter was added for Segmentation as well, so the empty answer comes from that type
  // never having been enabled, not from a filter that matches nothing.
  EXPECT_TRUE(onWorker([&] {
                return api_->simGetDetections(ImageType::Segmentation, front);
              }).empty());
  const auto found = onWorker([&] {
    return api_->simGetDetections(ImageType::Scene, front);
  });
  ASSERT_EQ(found.size(), 1u);
  // The pattern cube* finds Cube, so mesh names are matched without regard to case.
  EXPECT_EQ(found[0].name, "Cube");
  EXPECT_TRUE(found[0].relative_pose.position.isApprox(Vec3f(10, 0, 0), 1e-4F));
  // The cube is straight ahead, so its box must begin left of the image centre.
  EXPECT_LT(found[0].box2D.min.x(), image.width / 2.0F);
  // Within 5 m only: none; cleared: none.
  onWorker([&] {
    return api_->simSetDetectionFilterRadius(ImageType::Scene, 500, front);
  });
  // The radius is in engine units: 500 is 5 m, and the cube is 10 m away.
  EXPECT_TRUE(onWorker([&] {
                return api_->simGetDetections(ImageType::Scene, front);
              }).empty());
  // Widens the radius to 200 m again, so that the empty result at the end can only come from
  // clearing the names.
  onWorker([&] {
    return api_->simSetDetectionFilterRadius(ImageType::Scene, 20000, front);
  });
  onWorker([&] {
    return api_->simClearDetectionMeshNames(ImageType::Scene, front);
  });
  EXPECT_TRUE(onWorker([&] {
                return api_->simGetDetections(ImageType::Scene, front);
              }).empty());
}

}  // namespace
}  // namespace qalt
