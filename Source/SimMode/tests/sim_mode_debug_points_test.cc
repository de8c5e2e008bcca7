// The sim mode's per-frame debug points of lidars and distance sensors, seen in the engine's
// debug drawing of a car in the shipped Qalt world, and the point geometry in closed form.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/SimMode/sensor_debug_points.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/Car/car_pawn_sim_adapter.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/debug_draw.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr double kFrame = 0.02;
constexpr float kDegrees = 3.14159265f / 180;

void expectNear(const Vec3f& got, const Vec3f& want) {
  EXPECT_NEAR(got.x(), want.x(), 1e-5);
  EXPECT_NEAR(got.y(), want.y(), 1e-5);
  EXPECT_NEAR(got.z(), want.z(), 1e-5);
}

TEST(SensorDebugPoints, LidarPointsComeBackToTheVehicleFrameOrTheFrameIsUnknown) {
  // A sensor 2 m up at (10, 0), turned to face east.
  const Pose3D sensor(Vec3f(10, 0, -2), Quatf(Eigen::AngleAxisf(90 * kDegrees, Vec3f::UnitZ())));
  const Vec3f ahead(1, 0, 0.5f);
  expectNear(lidarPointInVehicleFrame(ahead, DataFrameKind::kVehicleInertialFrame, sensor), ahead);
  expectNear(lidarPointInVehicleFrame(ahead, DataFrameKind::kSensorLocalFrame, sensor),
             Vec3f(10, 1, -1.5f));
  EXPECT_THAT(
      [&] {
        lidarPointInVehicleFrame(ahead, static_cast<DataFrameKind>(7), sensor);
      },
      ThrowsMessage<std::runtime_error>(StrEq("Unknown requested data frame")));
}

TEST(SensorDebugPoints, ABeamEndsAlongTheSensorsAxisTurnedWithTheVehicle) {
  // A vehicle facing east carries, 0.5 m ahead of its centre, a sensor pitched to look down.
  const Pose3D vehicle(Vec3f(1, 2, -3), Quatf(Eigen::AngleAxisf(90 * kDegrees, Vec3f::UnitZ())));
  const Pose3D mount(Vec3f(0.5f, 0, 0), Quatf(Eigen::AngleAxisf(-90 * kDegrees, Vec3f::UnitY())));
  expectNear(distanceSensorBeamEnd(vehicle, mount, 2), Vec3f(1, 2.5f, -1));
  // An unturned sensor on an unturned vehicle reads straight ahead.
  expectNear(distanceSensorBeamEnd(Pose3D(), Pose3D(Vec3f(0, 0, -1), Quatf::Identity()), 4),
             Vec3f(4, 0, -1));
}

// A car in the Qalt world on a stepped clock, so each frame moves it by whole frames.
class SimModeDebugPointsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  void start(const std::string& sensors, const std::string& extra_settings = "") {
    registerVonrelTypes();
    platform::setProcessCommandLine(std::vector<std::string>{
        // The car stands at the level's player start, 20 m east of the car start on the road,
        // facing the Cube 9 m ahead.
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "Car", "EnableRpc": false,
            "ClockType": "SteppableClock", "Vehicles": {"Car": {"VehicleType": "PhysXCar",
            "X": 0, "Y": 20, "Z": 0, "Sensors": )" +
        sensors + "}}" + extra_settings + "}"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", kFrame));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
    ASSERT_EQ(sim_mode_->getVehicleAdapters().size(), 1u);
    car_ = dynamic_cast<CarPawnSimAdapter*>(sim_mode_->getVehicleAdapters().front().get());
    ASSERT_NE(car_, nullptr);
  }

  // The points drawn in the frame just ticked, of one size; every one green, not persistent,
  // lasting 0.03 s at depth priority 0.
  std::vector<engine::FVector> pointsDrawnThisFrame(float size) const {
    const engine::UWorld* world = engine_->GetWorld();
    std::vector<engine::FVector> points;
    for (const engine::FDebugDrawItem& item : world->DebugDraw().Items()) {
      if (item.kind != engine::EDebugDrawKind::Point || item.size != size)
        continue;
      EXPECT_EQ(item.color, engine::FColor::Green());
      EXPECT_FALSE(item.persistent);
      EXPECT_FLOAT_EQ(item.lifetime, 0.03f);
      EXPECT_EQ(item.depth_priority, 0);
      if (std::abs(item.expires_at - (world->GetRealTimeSeconds() + 0.03)) < 1e-6)
        points.push_back(item.start);
    }
    return points;
  }

  size_t pointsDrawn(float size) const {
    size_t count = 0;
    for (const engine::FDebugDrawItem& item : engine_->GetWorld()->DebugDraw().Items())
      count += item.kind == engine::EDebugDrawKind::Point && item.size == size ? 1 : 0;
    return count;
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) engine_->Tick();
  }

  float groundZ() const {
    return engine_->GetWorld()->FindActorByName("Ground")->GetActorLocation().Z;
  }

  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
  CarPawnSimAdapter* car_ = nullptr;
};

TEST_F(SimModeDebugPointsTest, ALidarsPointsAreDrawnEachFrameOnTheSurfacesItSees) {
  // A lidar over the car looking east and down: every ray ends on the flat ground east of it,
  // whichever frame it reports its points in.
  for (const char* frame : {"VehicleInertialFrame", "SensorLocalFrame"}) {
    SCOPED_TRACE(frame);
    start(std::string(R"({"lidar": {"SensorType": 6, "Enabled": true, "DrawDebugPoints": true,
        "DataFrame": ")") +
          frame + R"(", "Z": -1, "Yaw": 90, "HorizontalFOVStart": -10,
        "HorizontalFOVEnd": 10, "VerticalFOVUpper": -20, "VerticalFOVLower": -30}})");
    frames(50);
    for (int frame_index = 0; frame_index < 20; ++frame_index) {
      SCOPED_TRACE(frame_index);
      // The sim mode ticks before the car: it draws the sample that is current now.
      const LidarData sample = car_->getVehicleApi()->getLidarData("lidar");
      ASSERT_GE(sample.point_cloud.size(), 30u);
      const engine::FVector sensor = car_->getNedTransform().fromLocalNed(sample.pose.position);
      const double height = sensor.Z - groundZ();
      ASSERT_GT(height, 50);
      engine_->Tick();
      const std::vector<engine::FVector> drawn = pointsDrawnThisFrame(5);
      ASSERT_EQ(drawn.size(), sample.point_cloud.size() / 3);
      for (const engine::FVector& point : drawn) {
        ASSERT_NEAR(point.Z, groundZ(), 1);
        // 20 to 30 degrees down, within 10 degrees of east.
        const double east = point.Y - sensor.Y;
        const double away = std::hypot(point.X - sensor.X, east);
        ASSERT_GT(away, height / std::tan(30 * kDegrees) - 5);
        ASSERT_LT(away, height / std::tan(20 * kDegrees) + 5);
        ASSERT_LT(std::abs(point.X - sensor.X), east * std::tan(10 * kDegrees) + 5);
      }
    }
    engine_->Shutdown();
    engine_.reset();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }
}

TEST_F(SimModeDebugPointsTest, ALidarThatDoesNotAskDrawsNothing) {
  start(R"({"lidar": {"SensorType": 6, "Enabled": true, "Z": -1}})");
  frames(50);
  ASSERT_GE(car_->getVehicleApi()->getLidarData("lidar").point_cloud.size(), 30u);
  EXPECT_EQ(pointsDrawn(5), 0u);
}

TEST_F(SimModeDebugPointsTest, ADistanceSensorsPointIsDrawnEachFrameWhereItsBeamEnds) {
  // Two sensors look north at the Cube, whose south face stands 9 m north of the start; only
  // the front one asks for its point.
  start(R"({"back": {"SensorType": 5, "Enabled": true, "X": 0, "Z": -0.5},
            "front": {"SensorType": 5, "Enabled": true, "X": 4, "Z": -0.5,
                      "DrawDebugPoints": true}})");
  frames(200);
  const engine::FVector car = car_->getPawn()->GetActorLocation();
  double north_sum = 0;
  const int kFrames = 200;
  for (int frame_index = 0; frame_index < kFrames; ++frame_index) {
    engine_->Tick();
    const std::vector<engine::FVector> drawn = pointsDrawnThisFrame(10);
    ASSERT_EQ(drawn.size(), 1u) << frame_index;
    // Off the beam's axis nothing is noisy.
    ASSERT_NEAR(drawn[0].Y, car.Y, 1);
    north_sum += drawn[0].X;
  }
  // Along it, the 0.2 m of noise averages out on the Cube's face.
  EXPECT_NEAR(north_sum / kFrames, 900, 5);
}

// The vehicles drawn for are worked out once, and again when one is added during play.
TEST_F(SimModeDebugPointsTest, AVehicleAddedDuringPlayDrawsItsPoints) {
  start(R"({"front": {"SensorType": 5, "Enabled": true, "X": 4, "Z": -0.5}})",
        R"(, "DefaultSensors": {"ahead": {"SensorType": 5, "Enabled": true, "X": 4, "Z": -0.5,
                                         "DrawDebugPoints": true}})");
  frames(5);
  EXPECT_EQ(pointsDrawnThisFrame(10).size(), 0u);
  ASSERT_TRUE(
      sim_mode_->addVehicle("Car2", "PhysXCar", Pose3D(Vec3f(0, 30, 0), Quatf::Identity()), ""));
  frames(5);
  EXPECT_EQ(pointsDrawnThisFrame(10).size(), 1u);
}

TEST_F(SimModeDebugPointsTest, RecordedFramesAreCountedFromTheStartOfPlay) {
  engine::testing::TempContent folder;
  start("{}", R"(, "Recording": {"Folder": ")" + folder.Root() + R"(", "Cameras": []})");
  frames(3);
  EXPECT_EQ(sim_mode_->getRecordTickCount(), 0u);
  sim_mode_->startRecording();
  ASSERT_TRUE(sim_mode_->isRecording());
  frames(7);
  sim_mode_->stopRecording();
  frames(3);
  EXPECT_EQ(sim_mode_->getRecordTickCount(), 7u);
}

}  // namespace
}  // namespace qalt
