#include "Source/Vehicles/pawn_sim_adapter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/pip_camera.h"
#include "Source/Vehicles/ComputerVision/cv_pawn.h"
#include "Source/global_ned_transform.h"
#include "Source/vonrel_registration.h"
#include "corelib/control/vehicle_api_base.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/physics/ecef_home_frame.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::FRotator;
using engine::FTransform;
using engine::FVector;

// A computer-vision pawn with a 1 m box body at its root, so its moves sweep and hit things.
class ATestCvPawn : public AComputerVisionPawn {
  QALT_DECLARE_CLASS(ATestCvPawn, AComputerVisionPawn)

 public:
  ATestCvPawn() {
    engine::USceneComponent* mounts = GetRootComponent();
    body = CreateDefaultSubobject<engine::UStaticMeshComponent>("Body");
    SetRootComponent(body);
    mounts->AttachToComponent(body, engine::FAttachmentTransformRules::KeepRelativeTransform());
  }
  engine::UStaticMeshComponent* body = nullptr;
};
QALT_IMPLEMENT_CLASS(ATestCvPawn, "TestCvPawn", "SourceTest", [](engine::UClass&) {})

// Answers every index with a fixed reading.
class FixedJoystick : public JoystickReader {
 public:
  explicit FixedJoystick(JoystickState reading) : reading_(std::move(reading)) {}
  void getJoystickState(int index, JoystickState& state) override {
    last_index = index;
    ++reads;
    state = reading_;
  }
  bool readsAnew(int /*index*/) const override { return reads_anew; }
  void set(JoystickState reading) { reading_ = std::move(reading); }
  int last_index = -1;
  int reads = 0;
  bool reads_anew = true;

 private:
  JoystickState reading_;
};

constexpr char kAssets[] = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]},
  "/Vonrel/Blueprints/BP_PIPCamera": {"class": "Blueprint", "parent": "PIPCamera"}
})";
constexpr char kVehicle[] = "TestCv";

// The NED origin at (1000, 2000, 300) engine units; the pawn's 1 m box stands on it 5 m north,
// a wall with stencil 42 stands 10 m north of the pawn.
class PawnSimAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    cube_ = engine::LoadObject<engine::UStaticMesh>("/Game/Meshes/Cube");

    engine::FActorSpawnParameters wall_params;
    wall_params.Name = "Wall";
    wall_ = world_->SpawnActor<engine::AStaticMeshActor>(FVector(2500, 2000, 350), FRotator(),
                                                         wall_params);
    wall_->GetStaticMeshComponent()->SetStaticMesh(cube_);
    wall_->GetStaticMeshComponent()->SetCustomDepthStencilValue(42);

    engine::FActorSpawnParameters pawn_params;
    pawn_params.Name = kVehicle;
    pawn_ = engine::Cast<ATestCvPawn>(world_->SpawnActor(
        ATestCvPawn::StaticClass(), FTransform(FVector(1500, 2000, 350)), pawn_params));
    ASSERT_NE(pawn_, nullptr);
    pawn_->body->SetStaticMesh(cube_);

    vehicle_ = new VehicleSettings(kVehicle, "computervision");
    getSettings().vehicles[kVehicle].reset(vehicle_);
  }

  void TearDown() override {
    adapter_.reset();
    getSettings().vehicles.erase(kVehicle);
  }

  PawnSimAdapterParams params() {
    PawnSimAdapterParams p;
    p.pawn = pawn_;
    p.global_transform = &global_;
    p.pawn_events = &pawn_->getPawnEvents();
    p.cameras = pawn_->getCameras();
    p.pip_camera_class = engine::LoadClass("/Vonrel/Blueprints/BP_PIPCamera");
    p.vehicle_name = kVehicle;
    return p;
  }

  // Made, initialised and reset as the sim mode does for a computer-vision vehicle.
  PawnSimAdapter& makeAdapter(std::unique_ptr<JoystickReader> joystick = nullptr) {
    adapter_ = joystick ? std::make_unique<PawnSimAdapter>(params(), std::move(joystick))
                        : std::make_unique<PawnSimAdapter>(params());
    adapter_->initialize();
    adapter_->reset();
    return *adapter_;
  }

  std::string screenLine(const std::string& prefix) const {
    for (const engine::FOnScreenMessage& line : engine_->OnScreenMessages().Snapshot()) {
      if (line.text.rfind(prefix, 0) == 0)
        return line.text;
    }
    return "";
  }

  size_t persistentLines() const { return world_->DebugDraw().Count(engine::EDebugDrawKind::Line); }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  engine::UStaticMesh* cube_ = nullptr;
  engine::AStaticMeshActor* wall_ = nullptr;
  ATestCvPawn* pawn_ = nullptr;
  VehicleSettings* vehicle_ = nullptr;
  GlobalNedTransform global_{FTransform(FVector(1000, 2000, 300)), nullptr, 100};
  std::unique_ptr<PawnSimAdapter> adapter_;
};

void expectNear(const Vec3f& actual, const Vec3f& expected, float tolerance = 1e-4f) {
  EXPECT_LT((actual - expected).norm(), tolerance)
      << actual.transpose() << " vs " << expected.transpose();
}

TEST_F(PawnSimAdapterTest, PoseOffTheWorldOriginIsInTheVehiclesLocalNedFrame) {
  PawnSimAdapter& adapter = makeAdapter();
  // The local frame's origin is where the pawn stood on the ground, half its height down.
  expectNear(adapter.getPose().position, Vec3f(0, 0, -0.5f));
  EXPECT_TRUE(adapter.getNedTransform().getLocalOffset().Equals(FVector(1500, 2000, 300), 1e-3f));

  pawn_->SetActorLocationAndRotation(FVector(1700, 1900, 450), FRotator(0, 90, 0));
  const Pose3D pose = adapter.getPose();
  expectNear(pose.position, Vec3f(2, -1, -1.5f));
  EXPECT_EQ(pose.position, global_.toGlobalNed(pawn_->GetActorLocation()) - Vec3f(5, 0, 0));
  const Pose3D expected =
      adapter.getNedTransform().toLocalNed(pawn_->GetActorLocation(), pawn_->GetActorQuat());
  EXPECT_TRUE(pose.orientation.isApprox(expected.orientation, 1e-5f));
  // A yaw of 90 degrees in the engine is a turn to the east about NED down.
  EXPECT_NEAR(std::abs(pose.orientation.z()), std::sqrt(0.5f), 1e-4f);

  // The home point is the start 5 m north and 0.5 m up from the global origin.
  const GeoPoint home = adapter.getHomeGeoPoint();
  const GeoPoint expected_home = nedToGeoPoint(Vec3f(5, 0, -0.5f), getSettings().origin_geopoint);
  EXPECT_DOUBLE_EQ(home.latitude, expected_home.latitude);
  EXPECT_DOUBLE_EQ(home.longitude, expected_home.longitude);
  EXPECT_FLOAT_EQ(home.altitude, expected_home.altitude);
}

TEST_F(PawnSimAdapterTest, InitializeTakesTheVehiclesFlagsAndTheStartOfThePawn) {
  vehicle_->enable_trace = true;
  vehicle_->enable_collisions = false;
  vehicle_->enable_collision_passthrough = true;
  PawnSimAdapter& adapter = makeAdapter();
  const PawnSimState state = adapter.getState();
  EXPECT_TRUE(state.tracing_enabled);
  EXPECT_FALSE(state.collisions_enabled);
  EXPECT_TRUE(state.passthrough_enabled);
  // With collisions off the first move may already teleport.
  EXPECT_TRUE(state.was_last_move_teleport);
  EXPECT_EQ(state.collision_info.object_id, -1);
  EXPECT_TRUE(state.start_location.Equals(FVector(1500, 2000, 350), 1e-3f));
  EXPECT_TRUE(state.ground_offset.Equals(FVector(0, 0, 50), 1e-3f));
  EXPECT_TRUE(state.transformation_offset.Equals(FVector(1500, 2000, 300), 1e-3f));
}

TEST_F(PawnSimAdapterTest, SweptPoseStopsAtTheWallAndTheCollisionIsReadThenCleared) {
  PawnSimAdapter& adapter = makeAdapter();
  adapter.setPose(Pose3D(Vec3f(20, 0, 0), Quatf::Identity()), false);
  EXPECT_NEAR(adapter.getPose().position.x(), 9.0f, 0.01f);

  const CollisionInfo first = adapter.getCollisionInfoAndReset();
  EXPECT_TRUE(first.has_collided);
  EXPECT_EQ(first.object_name, "Wall");
  EXPECT_EQ(first.object_id, 42);
  EXPECT_EQ(first.collision_count, 1);
  expectNear(first.normal, Vec3f(-1, 0, 0));
  EXPECT_NEAR(first.impact_point.x(), 9.5f, 0.01f);
  EXPECT_EQ(screenLine("Collision"), "Collision#1 with Wall - ObjID 42");

  const CollisionInfo second = adapter.getCollisionInfoAndReset();
  EXPECT_FALSE(second.has_collided);
  EXPECT_EQ(second.object_name, "Wall");
  EXPECT_EQ(second.collision_count, 1);
  expectNear(second.impact_point, first.impact_point);
  // The plain read copies and clears nothing.
  EXPECT_FALSE(adapter.getCollisionInfo().has_collided);

  // Ignoring collisions teleports through the wall.
  adapter.setPose(Pose3D(Vec3f(20, 0, 0), Quatf::Identity()), true);
  EXPECT_NEAR(adapter.getPose().position.x(), 20.0f, 0.01f);
}

TEST_F(PawnSimAdapterTest, OtherThreadsReadTheAdapterWhileThePawnMoves) {
  // The physics thread reads the adapter every step; a move of the pawn, whose sweep is scene
  // work, must not hold it up. Asked from inside the move (at the hit it reports), another
  // thread's read comes back before the move ends.
  PawnSimAdapter& adapter = makeAdapter();
  bool hit_seen = false;
  bool read_during_move = false;
  const int connection = pawn_->getPawnEvents().collision.connect(
      [&](engine::UPrimitiveComponent*, engine::AActor*, engine::UPrimitiveComponent*, bool,
          const FVector&, const FVector&, const FVector&, const engine::FHitResult&) {
        hit_seen = true;
        std::future<BodyKinematics> read = std::async(std::launch::async, [&adapter] {
          return adapter.getGroundTruthKinematics();
        });
        read_during_move = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // On failure the read ends with the move, after this handler returns.
        if (!read_during_move)
          std::thread([read = std::move(read)]() mutable {
            read.wait();
          }).detach();
      });
  adapter.setPose(Pose3D(Vec3f(20, 0, 0), Quatf::Identity()), false);
  pawn_->getPawnEvents().collision.disconnect(connection);
  EXPECT_TRUE(hit_seen);
  EXPECT_TRUE(read_during_move);
  // The move's own changes are kept, and so is the hit recorded during it.
  EXPECT_NEAR(adapter.getPose().position.x(), 9.0f, 0.01f);
  EXPECT_TRUE(adapter.getCollisionInfo().has_collided);
  EXPECT_FALSE(adapter.getState().was_last_move_teleport);
}

TEST_F(PawnSimAdapterTest, ResetPutsThePawnAndStateBackToTheStart) {
  PawnSimAdapter& adapter = makeAdapter();
  adapter.setTraceLine({0, 0, 1, 1}, 7);
  adapter.togglePassthrough();
  EXPECT_EQ(screenLine("enable_passthrough_on_collisions: "),
            "enable_passthrough_on_collisions: 1");
  adapter.setPose(Pose3D(Vec3f(20, 3, -2), Quatf(0.7071068f, 0, 0, 0.7071068f)), false);
  adapter.pawnTick(0.1f);

  adapter.reset();
  EXPECT_TRUE(pawn_->GetActorLocation().Equals(FVector(1500, 2000, 350), 1e-3f));
  EXPECT_TRUE(pawn_->GetActorRotation().Equals(FRotator(), 1e-3f));
  const PawnSimState state = adapter.getState();
  EXPECT_FALSE(state.passthrough_enabled);
  EXPECT_FALSE(state.collision_info.has_collided);
  EXPECT_EQ(state.collision_info.collision_count, 0);
  EXPECT_TRUE(state.current_position.Equals(state.start_location, 1e-3f));
  expectNear(adapter.getGroundTruthKinematics().position, Vec3f(0, 0, -0.5f));
  // The client's trace colour stays.
  EXPECT_EQ(state.trace_color, engine::FColor(0, 0, 255));
  EXPECT_FLOAT_EQ(state.trace_thickness, 7);
}

TEST_F(PawnSimAdapterTest, TickTakesGroundTruthFromThePawn) {
  PawnSimAdapter& adapter = makeAdapter();
  pawn_->SetActorLocationAndRotation(FVector(1600, 2000, 350), FRotator(0, 10, 0));
  adapter.pawnTick(0.5f);
  BodyKinematics truth = adapter.getGroundTruthKinematics();
  expectNear(truth.position, Vec3f(1, 0, -0.5f));
  // 10 degrees of yaw in half a second.
  EXPECT_NEAR(truth.angular_velocity.z(), 10 * M_PI / 180 / 0.5, 1e-3);
  EXPECT_NEAR(truth.angular_acceleration.z(), 10 * M_PI / 180 / 0.5 / 0.5, 1e-2);

  // A zero delta keeps the accelerations.
  adapter.pawnTick(0);
  truth = adapter.getGroundTruthKinematics();
  EXPECT_NEAR(truth.angular_acceleration.z(), 10 * M_PI / 180 / 0.5 / 0.5, 1e-2);
  // The environment takes the truth's position at the next update, a frame behind.
  expectNear(adapter.getGroundTruthEnvironment().position, Vec3f(1, 0, -0.5f));

  // The pawn's own tick drives the adapter through its events.
  pawn_->SetActorLocation(FVector(1800, 2000, 350));
  engine_->Tick();
  expectNear(adapter.getGroundTruthKinematics().position, Vec3f(3, 0, -0.5f));

  // Set kinematics hold only until the next frame's reading.
  BodyKinematics set;
  set.position = Vec3f(7, 7, 7);
  adapter.setKinematics(set, false);
  expectNear(adapter.getGroundTruthKinematics().position, Vec3f(7, 7, 7));
  engine_->Tick();
  expectNear(adapter.getGroundTruthKinematics().position, Vec3f(3, 0, -0.5f));
}

TEST_F(PawnSimAdapterTest, UpdateBeforeResetIsAnOrderingError) {
  PawnSimAdapter adapter(params());
  adapter.initialize();
  EXPECT_THROW(adapter.pawnTick(0.1f), std::runtime_error);
}

TEST_F(PawnSimAdapterTest, TraceDrawsWhileOnAndIsFlushedWhenOff) {
  PawnSimAdapter& adapter = makeAdapter();
  adapter.setTraceLine({1, 0, 0, 1}, 4);
  adapter.setPose(Pose3D(Vec3f(0, 2, 0), Quatf::Identity()), false);
  EXPECT_EQ(persistentLines(), 0u);

  adapter.toggleTrace();
  adapter.setPose(Pose3D(Vec3f(0, 4, 0), Quatf::Identity()), false);
  ASSERT_EQ(persistentLines(), 1u);
  const engine::FDebugDrawItem& line = world_->DebugDraw().Items().front();
  // Drawn from where the pawn was when the trace went on.
  EXPECT_TRUE(line.start.Equals(FVector(1500, 2200, 300), 1e-2f)) << line.start.ToString();
  EXPECT_TRUE(line.end.Equals(FVector(1500, 2400, 300), 1e-2f)) << line.end.ToString();
  EXPECT_EQ(line.color, engine::FColor(255, 0, 0));
  EXPECT_FLOAT_EQ(line.thickness, 4);

  adapter.toggleTrace();
  EXPECT_EQ(persistentLines(), 0u);
}

TEST_F(PawnSimAdapterTest, RecordLineHasTheHeaderColumnsEachEndedByATab) {
  PawnSimAdapter& adapter = makeAdapter();
  EXPECT_EQ(adapter.getRecordFileLine(true),
            "VehicleName\tTimeStamp\tPOS_X\tPOS_Y\tPOS_Z\tQ_W\tQ_X\tQ_Y\tQ_Z\t");
  pawn_->SetActorLocation(FVector(1625, 2000, 350));
  adapter.pawnTick(0.1f);
  const std::string line = adapter.getRecordFileLine(false);
  const std::string name = std::string(kVehicle) + "\t";
  ASSERT_EQ(line.rfind(name, 0), 0u) << line;
  const size_t after_time = line.find('\t', name.size());
  ASSERT_NE(after_time, std::string::npos);
  const std::string time = line.substr(name.size(), after_time - name.size());
  EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << time;
  // Position and orientation of the ground truth, default stream formatting.
  std::vector<float> values;
  size_t start = after_time + 1;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    values.push_back(std::stof(line.substr(start, tab - start)));
  EXPECT_EQ(start, line.size()) << "the line ends with a tab";
  EXPECT_EQ(values, (std::vector<float>{1.25f, 0, -0.5f, 1, 0, 0, 0}));
}

// The geodetic point at a NED offset from the settings' origin.
GeoPoint geoPointAt(const Eigen::Vector3d& ned) {
  const GeoPoint& origin = getSettings().origin_geopoint.home_point();
  EcefHomeFrame frame;
  geoOriginFromGeoPoint(frame, origin.latitude, origin.longitude, origin.altitude);
  const Eigen::Vector3d ecef =
      frame.ecef + frame.local_to_ecef * Eigen::Vector3d(ned.x(), ned.y(), -ned.z());
  GeoPoint point;
  ecefToGeodetic(ecef.x(), ecef.y(), ecef.z(), point.latitude, point.longitude, point.altitude);
  return point;
}

TEST_F(PawnSimAdapterTest, LineOfSightIsBlockedByTheWallOnly) {
  PawnSimAdapter& adapter = makeAdapter();
  // In global NED the pawn is at 5 m north, the wall at 15 m.
  EXPECT_FALSE(adapter.testLineOfSightToPoint(geoPointAt({30, 0, -0.5})));
  EXPECT_TRUE(adapter.testLineOfSightToPoint(geoPointAt({12, 0, -0.5})));
  EXPECT_TRUE(adapter.testLineOfSightToPoint(geoPointAt({30, 20, -0.5})));
}

TEST_F(PawnSimAdapterTest, CamerasOfTheSettingsAreSpawnedOnThePawnAndAllGetSettings) {
  pawn_->setUpPawnCameras();
  CameraSettings mounted;
  mounted.position = Vec3f(1, 0, -0.5f);
  mounted.rotation = Rotation(90, NAN, NAN);
  vehicle_->cameras["rear_view"] = mounted;
  CameraSettings steadied;
  steadied.gimbal.stabilization = 0.5f;
  vehicle_->cameras["front_center"] = steadied;

  PawnSimAdapter& adapter = makeAdapter();
  APIPCamera* rear = adapter.getCamera("rear_view");
  ASSERT_NE(rear, nullptr);
  EXPECT_EQ(rear->GetAttachParentActor(), pawn_);
  EXPECT_TRUE(rear->GetRootComponent()->GetRelativeLocation().Equals(FVector(100, 0, 50), 1e-3f));
  EXPECT_NEAR(rear->GetActorRotation().Yaw, 90, 1e-3);
  EXPECT_EQ(rear->getNedTransform(), &adapter.getNedTransform());

  // An entry named like a pawn camera replaces it under that name only; every camera gets its
  // own entry or the defaults.
  APIPCamera* front = adapter.getCamera("front_center");
  ASSERT_NE(front, nullptr);
  EXPECT_NE(front, pawn_->camera_front_center_);
  EXPECT_EQ(front->GetAttachParentActor(), pawn_);
  EXPECT_FLOAT_EQ(front->getCameraSettings().gimbal.stabilization, 0.5f);
  ASSERT_NE(pawn_->camera_front_center_, nullptr);
  EXPECT_EQ(adapter.getCamera("0"), pawn_->camera_front_center_);
  EXPECT_FLOAT_EQ(pawn_->camera_front_center_->getCameraSettings().gimbal.stabilization, 0);
  EXPECT_EQ(adapter.getCamera("back_center"), pawn_->camera_back_center_);
  EXPECT_EQ(adapter.getCamera("no_such_camera"), nullptr);
}

TEST_F(PawnSimAdapterTest, CameraEntriesWithoutACameraClassGiveNoCameraAndAFailureLine) {
  vehicle_->cameras["rear_view"] = CameraSettings();
  PawnSimAdapterParams without = params();
  const engine::UClass* not_cameras[] = {nullptr, engine::AStaticMeshActor::StaticClass()};
  for (const engine::UClass* cls : not_cameras) {
    engine_->OnScreenMessages().Clear();
    without.pip_camera_class = cls;
    PawnSimAdapter adapter(without);
    adapter.initialize();
    EXPECT_EQ(adapter.getCamera("rear_view"), nullptr);
    EXPECT_NE(screenLine("No camera actor class"), "");
  }
  EXPECT_TRUE(world_->GetActorsOfClass<APIPCamera>().empty());
}

TEST_F(PawnSimAdapterTest, RemoteControlIsReadOnlyForAConfiguredDevice) {
  JoystickState reading;
  reading.is_initialized = reading.is_valid = true;
  reading.left_x = 0.25f;
  reading.left_y = 0.5f;
  reading.right_x = -0.5f;
  reading.right_y = 0.75f;
  reading.left_z = 0.1f;
  reading.buttons = 0b101;
  reading.pid_vid = "VID_0483&PID_5710";
  auto joystick = std::make_unique<FixedJoystick>(reading);
  FixedJoystick* reader = joystick.get();

  PawnSimAdapter& adapter = makeAdapter(std::move(joystick));
  RCData none = adapter.getRCData();
  EXPECT_FALSE(none.is_initialized);
  EXPECT_FALSE(none.is_valid);
  EXPECT_EQ(reader->last_index, -1);

  // The device of the settings is looked up as the vehicle is set up.
  vehicle_->rc.remote_control_id = 2;
  adapter.initialize();
  const RCData rc = adapter.getRCData();
  EXPECT_EQ(reader->last_index, 2);
  EXPECT_TRUE(rc.is_initialized && rc.is_valid);
  EXPECT_FLOAT_EQ(rc.throttle, 0.75f);
  EXPECT_FLOAT_EQ(rc.yaw, 0.25f);
  EXPECT_FLOAT_EQ(rc.roll, -0.5f);
  EXPECT_FLOAT_EQ(rc.pitch, -0.75f);
  EXPECT_FLOAT_EQ(rc.left_z, 0.1f);
  EXPECT_EQ(rc.switches, 0b101);
  EXPECT_EQ(rc.vendor_id, "VID_0483");
  EXPECT_EQ(screenLine("RC Mode: "), "RC Mode: Rate");
  EXPECT_EQ(screenLine("Joystick (T,R,P,Y,Buttons): "),
            "Joystick (T,R,P,Y,Buttons): 0.750000, -0.500000, -0.750000 0.250000, "
            "0000000000000101");

  // Switching the device off keeps the last values but flags them.
  vehicle_->rc.remote_control_id = -1;
  adapter.initialize();
  none = adapter.getRCData();
  EXPECT_FALSE(none.is_valid);
  EXPECT_FLOAT_EQ(none.throttle, 0.75f);
}

// A device that reads the same for good is read once for its index, and again when the
// vehicle's device changes; one that may change is read every time.
TEST_F(PawnSimAdapterTest, RemoteControlReadsAgainOnlyWhatMayHaveChanged) {
  JoystickState reading;
  reading.message = "Joystick at index 1 is not available";
  auto joystick = std::make_unique<FixedJoystick>(reading);
  FixedJoystick* reader = joystick.get();
  reader->reads_anew = false;
  vehicle_->rc.remote_control_id = 1;
  PawnSimAdapter& adapter = makeAdapter(std::move(joystick));
  for (int frame = 0; frame < 3; ++frame) {
    const RCData rc = adapter.getRCData();
    EXPECT_FALSE(rc.is_initialized || rc.is_valid);
  }
  EXPECT_EQ(reader->reads, 1);
  vehicle_->rc.remote_control_id = 3;
  adapter.initialize();
  adapter.getRCData();
  adapter.getRCData();
  EXPECT_EQ(reader->reads, 2);
  EXPECT_EQ(reader->last_index, 3);
  reader->reads_anew = true;
  adapter.getRCData();
  adapter.getRCData();
  EXPECT_EQ(reader->reads, 4);
}

// Keeps every remote-control record written, counting each write as it begins and ends as the
// flight software does, or not counting them.
class RcRecordingApi : public VehicleApiBase {
 public:
  explicit RcRecordingApi(bool counts) : counts_(counts) {}
  void enableApiControl(bool) override {}
  bool isApiControlEnabled() const override { return false; }
  bool armDisarm(bool) override { return true; }
  GeoPoint getHomeGeoPoint() const override { return GeoPoint(); }
  bool writeRCData(const RCData& data) override {
    ++count_;
    written.push_back(data);
    ++count_;
    return true;
  }
  std::optional<uint64_t> countRCWrites() const override {
    return counts_ ? std::optional<uint64_t>(count_) : std::nullopt;
  }
  std::vector<RCData> written;

 protected:
  void doReset() override {}

 private:
  const bool counts_;
  uint64_t count_ = 0;
};

// A frame writes every valid reading and every change, but the same reading of no device only
// once while nobody else writes; a client's write in between (moveByRC) is followed by the
// frame's reading again, as every frame's write did.
TEST_F(PawnSimAdapterTest, RemoteControlWritesSkipOnlyTheSameReadingOfNoDeviceWrittenLast) {
  JoystickState absent;
  absent.message = "Joystick at index 0 is not available";
  JoystickState present;
  present.is_initialized = present.is_valid = true;
  present.left_y = 0.5f;
  present.pid_vid = "VID_0483&PID_5710";
  auto joystick = std::make_unique<FixedJoystick>(absent);
  FixedJoystick* reader = joystick.get();
  vehicle_->rc.remote_control_id = 0;
  PawnSimAdapter& adapter = makeAdapter(std::move(joystick));
  RcRecordingApi api(true);
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) adapter.writeRemoteControl(api);
  };

  frames(3);
  ASSERT_EQ(api.written.size(), 1u);
  EXPECT_FALSE(api.written.back().is_valid);

  RCData client;
  client.throttle = 0.8f;
  client.is_valid = true;
  api.writeRCData(client);
  frames(3);
  ASSERT_EQ(api.written.size(), 3u);
  EXPECT_FALSE(api.written.back().is_valid);

  // The device comes: every frame's reading goes; it goes again: its last values, flagged, once.
  reader->set(present);
  frames(3);
  ASSERT_EQ(api.written.size(), 6u);
  EXPECT_TRUE(api.written.back().is_valid);
  EXPECT_FLOAT_EQ(api.written.back().throttle, 0.75f);
  reader->set(absent);
  frames(3);
  ASSERT_EQ(api.written.size(), 7u);
  EXPECT_FALSE(api.written.back().is_valid);
  EXPECT_FLOAT_EQ(api.written.back().throttle, 0.75f);
  EXPECT_EQ(api.written.back().vendor_id, "VID_0483");

  // Where writes are not counted nobody can tell the last one: every frame writes.
  RcRecordingApi uncounted(false);
  for (int i = 0; i < 3; ++i) adapter.writeRemoteControl(uncounted);
  EXPECT_EQ(uncounted.written.size(), 3u);
}

TEST_F(PawnSimAdapterTest, WithoutADeviceReaderTheRemoteControlIsNotAvailable) {
  vehicle_->rc.remote_control_id = 0;
  const RCData rc = makeAdapter().getRCData();
  EXPECT_FALSE(rc.is_initialized);
  EXPECT_FALSE(rc.is_valid);
}

TEST_F(PawnSimAdapterTest, WorkerThreadsReachThePawnThroughTheGameThread) {
  PawnSimAdapter& adapter = makeAdapter();
  std::atomic<bool> done{false};
  Pose3D seen;
  CollisionInfo collision;
  std::thread worker([&] {
    adapter.setPose(Pose3D(Vec3f(20, 0, 0), Quatf::Identity()), false);
    seen = adapter.getPose();
    collision = adapter.getCollisionInfoAndReset();
    done = true;
  });
  // The game loop serves the worker's requests; bounded in frames, not time.
  for (int frame = 0; frame < 100000 && !done; ++frame) engine_->Tick();
  worker.join();
  EXPECT_NEAR(seen.position.x(), 9.0f, 0.01f);
  EXPECT_TRUE(collision.has_collided);
}

TEST_F(PawnSimAdapterTest, KeptPositionsFollowAWorldOriginMove) {
  PawnSimAdapter& adapter = makeAdapter();
  adapter.setPose(Pose3D(Vec3f(0, 2, -0.5f), Quatf::Identity()), false);
  adapter.toggleTrace();

  world_->SetNewWorldOrigin(world_->OriginLocation() + engine::FIntVector(1000, -500, 100));
  const FVector moved(-1000, 500, -100);
  EXPECT_TRUE(pawn_->GetActorLocation().Equals(FVector(1500, 2200, 350) + moved, 1e-3f));
  expectNear(adapter.getPose().position, Vec3f(0, 2, -0.5f));
  // Geodetic points stay where they were: the wall, moved too, still blocks.
  EXPECT_FALSE(adapter.testLineOfSightToPoint(geoPointAt({25, -2, -0.5})));
  EXPECT_TRUE(adapter.testLineOfSightToPoint(geoPointAt({12, 2, -0.5})));

  // The trace goes on from where the pawn is now.
  adapter.setPose(Pose3D(Vec3f(0, 4, -0.5f), Quatf::Identity()), false);
  EXPECT_TRUE(pawn_->GetActorLocation().Equals(FVector(1500, 2400, 350) + moved, 1e-3f));
  ASSERT_EQ(persistentLines(), 1u);
  EXPECT_TRUE(
      world_->DebugDraw().Items().front().start.Equals(FVector(1500, 2200, 350) + moved, 1e-2f));

  // Reset returns to the same place in the world, and hits are where they happen.
  adapter.pawnTick(0.1f);
  adapter.reset();
  EXPECT_TRUE(pawn_->GetActorLocation().Equals(FVector(1500, 2000, 350) + moved, 1e-3f));
  adapter.setPose(Pose3D(Vec3f(20, 0, -0.5f), Quatf::Identity()), false);
  EXPECT_NEAR(adapter.getPose().position.x(), 9.0f, 0.01f);
  const CollisionInfo hit = adapter.getCollisionInfo();
  EXPECT_TRUE(hit.has_collided);
  expectNear(hit.position, Vec3f(9, 0, -0.5f), 1e-3f);
}

TEST_F(PawnSimAdapterTest, DeletedAdapterNoLongerHearsThePawn) {
  makeAdapter();
  EXPECT_EQ(pawn_->getPawnEvents().pawn_tick.size(), 1u);
  EXPECT_EQ(pawn_->getPawnEvents().collision.size(), 1u);
  adapter_.reset();
  EXPECT_EQ(pawn_->getPawnEvents().pawn_tick.size(), 0u);
  EXPECT_EQ(pawn_->getPawnEvents().collision.size(), 0u);
  engine_->Tick();
}

}  // namespace
}  // namespace qalt
