#include "Source/Vehicles/Multirotor/sim_mode_world_multirotor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Camera/camera_director.h"
#include "Source/SimMode/sim_hud.h"
#include "Source/Vehicles/Multirotor/flying_pawn.h"
#include "Source/Vehicles/Multirotor/multirotor_pawn_sim_adapter.h"
#include "Source/vonrel_registration.h"
#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/autopilot/tests/scripted_sitl.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/platform/process_exit.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;

// Loop bounds for a loaded machine; the checks never depend on how long a step took.
constexpr auto kPatience = std::chrono::seconds(60);

class MultirotorModeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  // The shipped Qalt world played with the given settings; the HUD makes the sim mode.
  // A frame rate above 0 paces the frames in real time, as a run does; else frames go as fast as
  // they can, many to a physics step.
  void start(const std::string& extra_settings = "", double frame_rate = 0, size_t vehicles = 1) {
    registerVonrelTypes();
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "EnableRpc": false)" + extra_settings + "}"});
    engine::FEngineConfig config =
        engine::testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", 0.02);
    if (frame_rate > 0) {
      config.fixed_delta_seconds = 0;
      config.frame_rate = frame_rate;
    }
    engine_ = std::make_unique<engine::UEngine>(config);
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = engine::Cast<ASimModeWorldMultiRotor>(ASimModeBase::getSimMode());
    ASSERT_NE(sim_mode_, nullptr);
    ASSERT_EQ(sim_mode_->getVehicleAdapters().size(), vehicles);
    adapter_ =
        dynamic_cast<MultirotorPawnSimAdapter*>(sim_mode_->getVehicleAdapters().front().get());
    ASSERT_NE(adapter_, nullptr);
    pawn_ = engine::Cast<AFlyingPawn>(adapter_->getPawn());
    ASSERT_NE(pawn_, nullptr);
  }

  MultirotorPawnSimAdapter* adapterNamed(const std::string& name) const {
    for (const auto& adapter : sim_mode_->getVehicleAdapters()) {
      if (adapter->getVehicleName() == name)
        return dynamic_cast<MultirotorPawnSimAdapter*>(adapter.get());
    }
    return nullptr;
  }

  // Game frames until `done` holds; false if it never did.
  bool tickUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up)
        return false;
      engine_->Tick();
    }
    return true;
  }

  // Runs `call` on a worker, as an RPC thread would, while the game thread keeps ticking.
  void runBesideTheGame(const std::function<void()>& call) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      call();
      finished = true;
    });
    EXPECT_TRUE(tickUntil([&] {
      return finished.load();
    }));
    worker.join();
  }

  // At rest: barely moving for a run of frames in a row, after a hit when it was dropped. Without
  // the ground lock the contact jitters by a few centimetres per second.
  void settle(float still_speed = 1e-3f, bool dropped = false) {
    settleAll({adapter_}, still_speed, dropped);
  }
  void settleAll(const std::vector<MultirotorPawnSimAdapter*>& adapters, float still_speed = 1e-3f,
                 bool dropped = false) {
    std::vector<bool> hit(adapters.size(), !dropped);
    int still_frames = 0;
    ASSERT_TRUE(tickUntil([&] {
      bool still = true;
      for (size_t i = 0; i < adapters.size(); ++i) {
        // Read as a client does, clearing it: the body must still see the ground it hit.
        hit[i] = adapters[i]->getCollisionInfoAndReset().has_collided || hit[i];
        const BodyKinematics k = adapters[i]->getGroundTruthKinematics();
        still = still && hit[i] && k.linear_velocity.norm() < still_speed;
      }
      still_frames = still ? still_frames + 1 : 0;
      return still_frames >= 200;
    }));
  }

  // The height of the pawn's centre over the ground's top (z 0), engine units.
  float heightOverGround(const PawnSimAdapter& adapter) const {
    return adapter.getPawn()->GetActorLocation().Z + engine_->GetWorld()->OriginLocation().Z;
  }

  std::unique_ptr<engine::UEngine> engine_;
  ASimModeWorldMultiRotor* sim_mode_ = nullptr;
  MultirotorPawnSimAdapter* adapter_ = nullptr;
  AFlyingPawn* pawn_ = nullptr;
};

// The player start is 1 m up; the quad starts where it would come to rest from there, so a
// client's first command finds it still.
TEST_F(MultirotorModeTest, TheDefaultQuadStartsAtRestLevelOnTheGroundUnderThePlayerStart) {
  struct Case {
    const char* lock;
    double frame_rate;
  };
  // Unlocked at a paced frame rate the contact keeps bouncing and never comes to rest.
  for (const Case& c : {Case{"true", 0}, Case{"true", 100}, Case{"false", 0}}) {
    {
      const char* lock = c.lock;
      const double frame_rate = c.frame_rate;
      SCOPED_TRACE(std::string(lock) + " " + std::to_string(frame_rate));
      start(std::string(R"(, "PhysicsEngineName": "FastPhysicsEngine",
                          "FastPhysicsEngine": {"EnableGroundLock": )") +
                lock + "}",
            frame_rate);
      EXPECT_EQ(adapter_->getVehicleName(), "SimpleFlight");
      ASSERT_NE(sim_mode_->getPhysicsWorld(), nullptr);
      const bool locked = std::string(lock) == "true";
      // Before the first frame: on the ground, still, and held there by the lock.
      // The body box is 20 units high and the ground's top is at z 0: the centre rests at 10.
      EXPECT_NEAR(heightOverGround(*adapter_), 10, 0.05);
      EXPECT_EQ(adapter_->getPhysicsBody()->isGrounded(), locked);
      const float start_z = adapter_->getGroundTruthKinematics().position.z();
      // The vehicle's frame is still its spawn's: the ground is 0.9 m below the player start.
      EXPECT_NEAR(start_z, 0.8, 1e-3);
      if (locked) {
        EXPECT_EQ(adapter_->getGroundTruthKinematics().linear_velocity.norm(), 0);
      }
      settle(locked ? 1e-3f : 0.3f);
      // Locked, it never fell onto the ground it starts on.
      if (locked) {
        EXPECT_EQ(adapter_->getCollisionInfo().collision_count, 0u);
      }
      const engine::FVector location = pawn_->GetActorLocation();
      EXPECT_NEAR(heightOverGround(*adapter_), 10, 0.1);
      EXPECT_NEAR(location.X, 0, 0.1);
      EXPECT_NEAR(location.Y, 0, 0.1);
      const BodyKinematics k = adapter_->getGroundTruthKinematics();
      EXPECT_NEAR(k.orientation.w(), 1, 1e-4);
      EXPECT_NEAR(k.position.z(), start_z, locked ? 1e-6 : 2e-2);
      // The pawn shows where the body is; unlocked, the body jitters about the contact.
      EXPECT_NEAR(adapter_->getPose().position.z(), k.position.z(), locked ? 1e-3 : 2e-2);
      engine_->Shutdown();
      engine_.reset();
    }
  }
}

// A reset is a new start: back on the ground and held there, not falling onto it.
TEST_F(MultirotorModeTest, AResetPutsTheDroneBackAtRestOnTheGround) {
  start();
  const Vec3f start_position = adapter_->getGroundTruthKinematics().position;
  Pose3D high = adapter_->getPose();
  high.position.z() -= 3;
  adapter_->setPose(high, true);
  ASSERT_TRUE(tickUntil([&] {
    return adapter_->getGroundTruthKinematics().linear_velocity.norm() > 1;
  }));
  runBesideTheGame([&] {
    sim_mode_->reset();
  });
  EXPECT_TRUE(adapter_->getPhysicsBody()->isGrounded());
  const BodyKinematics k = adapter_->getGroundTruthKinematics();
  EXPECT_EQ(k.linear_velocity.norm(), 0);
  EXPECT_TRUE(k.position.isApprox(start_position, 1e-5f)) << k.position.transpose();
  engine_->Tick();
  EXPECT_NEAR(heightOverGround(*adapter_), 10, 0.05);
}

// Nothing would stop such a drone's fall: it starts where it spawns, 1 m up.
TEST_F(MultirotorModeTest, ADroneWithoutCollisionsIsNotPutOnTheGround) {
  start(R"(, "Vehicles": {"Ghost": {"VehicleType": "SimpleFlight", "EnableCollisions": false}})");
  EXPECT_NEAR(heightOverGround(*adapter_), 100, 0.05);
  EXPECT_FALSE(adapter_->getPhysicsBody()->isGrounded());
}

// Dropped 1 m at places across the ground, at the clock speeds a run takes, with frames paced as
// a run paces them (so many physics steps go by between two frames): each drone lands on the
// ground's surface and stays there, neither sunk into it nor through it.
TEST_F(MultirotorModeTest, DronesDroppedAnywhereOnTheGroundRestOnItAtAnyClockSpeed) {
  const float places[][2] = {{0, 0}, {4, 0}, {8, 0}, {12, 0}, {-20, -6}, {-23, -6}, {-26, -6}};
  std::string vehicles;
  for (size_t i = 0; i < std::size(places); ++i) {
    vehicles += std::string(i == 0 ? "" : ", ") + "\"D" + std::to_string(i) +
                R"(": {"VehicleType": "SimpleFlight", "X": )" + std::to_string(places[i][0]) +
                ", \"Y\": " + std::to_string(places[i][1]) + ", \"Z\": 0}";
  }
  for (const char* speed : {"1", "5", "10"}) {
    SCOPED_TRACE(std::string("ClockSpeed ") + speed);
    start(std::string(R"(, "ClockSpeed": )") + speed + R"(, "Vehicles": {)" + vehicles + "}", 100,
          std::size(places));
    std::vector<MultirotorPawnSimAdapter*> drones;
    for (size_t i = 0; i < std::size(places); ++i) {
      drones.push_back(adapterNamed("D" + std::to_string(i)));
      ASSERT_NE(drones.back(), nullptr);
      EXPECT_NEAR(heightOverGround(*drones.back()), 10, 0.05);
      Pose3D high = drones.back()->getPose();
      high.position.z() -= 1;
      drones.back()->setPose(high, true);
    }
    settleAll(drones, 1e-3f, true);
    for (size_t i = 0; i < drones.size(); ++i) {
      SCOPED_TRACE(drones[i]->getVehicleName());
      EXPECT_NEAR(heightOverGround(*drones[i]), 10, 0.05);
      EXPECT_NEAR(drones[i]->getPawn()->GetActorLocation().X, places[i][0] * 100, 0.1);
      EXPECT_NEAR(drones[i]->getPawn()->GetActorLocation().Y, places[i][1] * 100, 0.1);
      EXPECT_NEAR(drones[i]->getGroundTruthKinematics().position.z(), 0.8, 1e-3);
    }
    engine_->Shutdown();
    engine_.reset();
  }
}

// Every drone gives its count of collisions to one line of the board each frame: however many
// give the same, the line is there after every frame with its full life, once.
TEST_F(MultirotorModeTest, TheCollisionCountLineIsRenewedEveryFrameOnceForAllTheDrones) {
  start(R"(, "Vehicles": {"A": {"VehicleType": "SimpleFlight", "X": 0, "Y": 0, "Z": 0},)"
        R"( "B": {"VehicleType": "SimpleFlight", "X": 4, "Y": 0, "Z": 0}})",
        0, 2);
  for (int frame = 0; frame < 20; ++frame) {
    engine_->Tick();
    int lines = 0;
    for (const engine::FOnScreenMessage& line : engine_->OnScreenMessages().Snapshot()) {
      if (line.text.rfind("Collision Count:", 0) != 0)
        continue;
      ++lines;
      SCOPED_TRACE("frame " + std::to_string(frame));
      EXPECT_EQ(line.text, "Collision Count:0");
      // Posted this frame and aged by its 0.02 s since.
      EXPECT_NEAR(line.time_to_display, 60 - 0.02F, 1e-3F);
    }
    EXPECT_EQ(lines, 1);
  }
}

// Without its device a drone's frames write the invalid reading once; a client's moveByRC is
// followed at the next frame by that reading again, which disconnects the remote control as
// every frame's write did.
TEST_F(MultirotorModeTest, WithoutItsDeviceTheRemoteControlIsWrittenAfterAClientsWriteOnly) {
  start(R"(, "Vehicles": {"A": {"VehicleType": "SimpleFlight", "RC": {"RemoteControlID": 0}}})");
  VehicleApiBase* api = adapter_->getVehicleApi();
  ASSERT_NE(api, nullptr);
  for (int frame = 0; frame < 5; ++frame) engine_->Tick();
  const std::optional<uint64_t> settled = api->countRCWrites();
  ASSERT_TRUE(settled.has_value());
  for (int frame = 0; frame < 5; ++frame) engine_->Tick();
  EXPECT_EQ(api->countRCWrites(), settled);
  EXPECT_FALSE(api->readRCData().is_valid);

  RCData client;
  client.throttle = 0.6f;
  client.is_valid = true;
  api->writeRCData(client);
  EXPECT_TRUE(api->readRCData().is_valid);
  engine_->Tick();
  const RCData after = api->readRCData();
  EXPECT_FALSE(after.is_valid);
  EXPECT_EQ(api->countRCWrites(), *settled + 4);
}

// Thrown at 20 m/s at the Cube's face (9 m north, 2 m tall) from 1.4 m up: at any clock speed,
// however far the body would fly between two frames, no frame finds the body or the pawn past
// the face, and the Cube sends it back.
TEST_F(MultirotorModeTest, ADroneThrownAtTheCubeNeverPassesItsFace) {
  // The body's half length short of the face.
  const float stop_x = 9.0f - 0.3f;
  for (const char* speed : {"1", "100"}) {
    SCOPED_TRACE(std::string("ClockSpeed ") + speed);
    start(std::string(R"(, "ClockSpeed": )") + speed, 100);
    BodyKinematics thrown = adapter_->getGroundTruthKinematics();
    thrown.position = Vec3f(7, 0, -0.5f);
    thrown.linear_velocity = Vec3f(20, 0, 0);
    adapter_->setKinematics(thrown, true);
    float furthest_body = 0, furthest_pawn = 0;
    const TimePointNs thrown_at = getGlobalClock()->nowNanos();
    ASSERT_TRUE(tickUntil([&] {
      furthest_body = std::max(furthest_body, adapter_->getGroundTruthKinematics().position.x());
      furthest_pawn = std::max(furthest_pawn, adapter_->getPose().position.x());
      return getGlobalClock()->nowNanos() - thrown_at > 1000000000u;
    }));
    EXPECT_LE(furthest_body, stop_x + 1e-3f);
    EXPECT_LE(furthest_pawn, stop_x + 1e-3f);
    // Unhindered it would be 20 m on; it came back off the face.
    EXPECT_LT(adapter_->getGroundTruthKinematics().position.x(), stop_x - 0.5f);
    EXPECT_GE(adapter_->getCollisionInfo().collision_count, 1);
    engine_->Shutdown();
    engine_.reset();
  }
}

// The body's own contact sweep follows a switch of passthrough made while the drone flies: on,
// a drone thrown at the cube passes its face; off again, the next throw stops at it.
TEST_F(MultirotorModeTest, ThePassthroughSwitchReachesTheBodysContactsAtTheNextFrame) {
  const float stop_x = 9.0f - 0.3f;
  start("", 100);
  const auto throwAtTheCube = [&] {
    BodyKinematics thrown = adapter_->getGroundTruthKinematics();
    thrown.position = Vec3f(7, 0, -0.5f);
    thrown.linear_velocity = Vec3f(20, 0, 0);
    adapter_->setKinematics(thrown, true);
    float furthest = 0;
    const TimePointNs thrown_at = getGlobalClock()->nowNanos();
    EXPECT_TRUE(tickUntil([&] {
      furthest = std::max(furthest, adapter_->getGroundTruthKinematics().position.x());
      return getGlobalClock()->nowNanos() - thrown_at > 300000000u;
    }));
    return furthest;
  };
  // Stopped, the body ends within a few centimetres of its stop; passing, it goes on into the
  // cube until the pawn's own hit turns it back, a quarter metre or more past its stop.
  EXPECT_LE(throwAtTheCube(), stop_x + 0.1f);
  for (int frame = 0; frame < 3; ++frame) engine_->Tick();
  adapter_->togglePassthrough();
  EXPECT_GT(throwAtTheCube(), stop_x + 0.15f);
  adapter_->togglePassthrough();
  for (int frame = 0; frame < 3; ++frame) engine_->Tick();
  EXPECT_LE(throwAtTheCube(), stop_x + 0.1f);
}

// The quad's cameras are child actors of its blueprint, reached by every camera name, and the
// director follows it with the external camera on screen.
TEST_F(MultirotorModeTest, TheQuadsCamerasAreItsBlueprintsChildActors) {
  start();
  struct Case {
    const char* mount;
    std::vector<const char*> names;
    APIPCamera* AFlyingPawn::*member;
    float pitch, yaw;
  };
  const Case cases[] = {
      {"FrontCenterCamera",
       {"front_center", "0", "", "fpv"},
       &AFlyingPawn::camera_front_center_,
       0,
       0},
      {"FrontRightCamera", {"front_right", "1"}, &AFlyingPawn::camera_front_right_, 0, 0},
      {"FrontLeftCamera", {"front_left", "2"}, &AFlyingPawn::camera_front_left_, 0, 0},
      {"BottomCenterCamera", {"bottom_center", "3"}, &AFlyingPawn::camera_bottom_center_, -90, 0},
      {"BackCenterCamera", {"back_center", "4"}, &AFlyingPawn::camera_back_center_, 0, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount);
    APIPCamera* camera = pawn_->*c.member;
    ASSERT_NE(camera, nullptr);
    for (const char* name : c.names) EXPECT_EQ(adapter_->getCamera(name), camera) << name;
    const engine::USceneComponent* mount = camera->GetRootComponent()->GetAttachParent();
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->GetName(), c.mount);
    EXPECT_EQ(mount->GetOwner(), pawn_);
    // The camera sits on its mount, which the blueprint turns.
    EXPECT_TRUE(camera->GetActorQuat().Equals(mount->GetComponentQuat(), 1e-4F));
    const engine::FRotator r = mount->GetRelativeRotation();
    EXPECT_NEAR(r.Pitch, c.pitch, 1e-2);
    EXPECT_NEAR(std::abs(engine::FRotator::NormalizeAxis(r.Yaw - c.yaw)), 0, 1e-2);
    // The adapter gave it the settings' camera record.
    EXPECT_EQ(camera->renderTargetOf(ImageType::Scene, false)->SizeX, 256);
  }
  ACameraDirector* director = sim_mode_->CameraDirector;
  ASSERT_NE(director, nullptr);
  EXPECT_EQ(director->getMode(), ECameraDirectorMode::CAMERA_DIRECTOR_MODE_FLY_WITH_ME);
  EXPECT_EQ(director->getFollowedActor(), pawn_);
  EXPECT_EQ(engine_->GetWorld()->GetFirstPlayerController()->GetViewTarget(),
            director->ExternalCamera);
}

// The take-off comes at once after the start, as from a client that connects the moment the
// port answers: the drone is not moving.
TEST_F(MultirotorModeTest, ATakeOffSpinsThePropellersAndLiftsThePawn) {
  start();
  const float ground_z = pawn_->GetActorLocation().Z;
  MultirotorApiBase* api = adapter_->getMultirotorApi();
  ASSERT_NE(api, nullptr);
  runBesideTheGame([&] {
    api->enableApiControl(true);
    ASSERT_TRUE(api->armDisarm(true));
    // The firmware's 2 m climb, reached within the follower's 0.5 m tolerance of its end.
    EXPECT_TRUE(api->takeoff(30));
  });
  EXPECT_EQ(api->getLandedState(), LandedState::Flying);
  EXPECT_NEAR(pawn_->GetActorLocation().Z - ground_z, 200, 50);

  // Each propeller turns at its rotor's speed, in degrees per second, in its direction.
  engine_->Tick();
  const std::vector<RotorActuatorInfo> rotors = adapter_->getRotorActuatorInfo();
  ASSERT_EQ(rotors.size(), 4u);
  // The API's rotor states come from the same frame's copy of the body.
  const RotorStates states = api->getRotorStates();
  ASSERT_EQ(states.rotors.size(), 4u);
  for (size_t i = 0; i < rotors.size(); ++i) {
    EXPECT_EQ(states.rotors[i].speed, rotors[i].rotor_speed) << i;
    EXPECT_EQ(states.rotors[i].thrust, rotors[i].rotor_thrust) << i;
  }
  ASSERT_EQ(pawn_->getRotatingMovements().size(), 4u);
  for (size_t i = 0; i < rotors.size(); ++i) {
    SCOPED_TRACE(i);
    const engine::URotatingMovementComponent* propeller = pawn_->getRotatingMovements()[i];
    ASSERT_NE(propeller, nullptr);
    EXPECT_EQ(propeller->GetName(), "Rotation" + std::to_string(i));
    EXPECT_GT(rotors[i].rotor_speed, 1);
    EXPECT_FLOAT_EQ(propeller->RotationRate.Yaw,
                    rotors[i].rotor_speed * rotors[i].rotor_direction * 57.29578f);
    // Each turns a propeller of its own, never the pawn's body.
    ASSERT_NE(propeller->UpdatedComponent, nullptr);
    EXPECT_NE(propeller->UpdatedComponent, pawn_->GetRootComponent());
  }
  // With the physics held and the frames going on, the spinning propellers leave the pawn where
  // the body is.
  sim_mode_->getPhysicsWorld()->pause(true);
  sim_mode_->getPhysicsWorld()->lock();
  sim_mode_->getPhysicsWorld()->unlock();
  for (int i = 0; i < 20; ++i) engine_->Tick();
  const Quatf body = adapter_->getPhysicsBody()->getKinematics().orientation;
  const Quatf shown = adapter_->getPose().orientation;
  EXPECT_LT(body.angularDistance(shown), 1e-5f);
}

TEST_F(MultirotorModeTest, PauseStopsTheBodyAndContinuingRunsItThenPausesAgain) {
  start();
  settle();
  sim_mode_->pause(true);
  EXPECT_TRUE(sim_mode_->isPaused());
  // Lifted 5 m: it falls whenever the world runs.
  Pose3D high = adapter_->getPose();
  high.position.z() -= 5;
  adapter_->setPose(high, true);
  EXPECT_TRUE(engine_->GetWorld()->IsPaused());
  for (int i = 0; i < 5; ++i) engine_->Tick();
  const float paused_z = adapter_->getGroundTruthKinematics().position.z();
  EXPECT_NEAR(paused_z, high.position.z(), 1e-4);

  // The run lasts the simulated time asked, within one 3 ms physics step, however slowly the
  // steps go in wall time.
  const TimePointNs before = getGlobalClock()->nowNanos();
  runBesideTheGame([&] {
    sim_mode_->continueForTime(0.1);
  });
  const TimePointNs ran = getGlobalClock()->nowNanos() - before;
  EXPECT_GE(ran, 100000000u);
  EXPECT_LE(ran, 103000000u);
  EXPECT_TRUE(sim_mode_->isPaused());
  EXPECT_TRUE(engine_->GetWorld()->IsPaused());
  const float after_time = adapter_->getGroundTruthKinematics().position.z();
  EXPECT_GT(after_time, paused_z + 0.01f);
  for (int i = 0; i < 5; ++i) engine_->Tick();
  EXPECT_EQ(adapter_->getGroundTruthKinematics().position.z(), after_time);

  runBesideTheGame([&] {
    sim_mode_->continueForFrames(3);
  });
  EXPECT_TRUE(sim_mode_->isPaused());
  EXPECT_TRUE(engine_->GetWorld()->IsPaused());

  sim_mode_->pause(false);
  EXPECT_FALSE(sim_mode_->isPaused());
  EXPECT_FALSE(engine_->GetWorld()->IsPaused());
}

TEST_F(MultirotorModeTest, RunsWaitedForGoOnUntilTheirWaitsEndThenLaterRunsAreRefused) {
  start();
  // A run of the largest frame count and a long timed run, each waited for as an RPC worker
  // waits for it.
  std::string outcomes[2];
  std::atomic<int> finished{0};
  const auto waitFor = [&](std::string& outcome, std::function<void()> run) {
    return std::thread([&outcome, &finished, run] {
      try {
        run();
        outcome = "returned";
      } catch (const std::runtime_error& e) {
        outcome = e.what();
      }
      ++finished;
    });
  };
  std::thread counted = waitFor(outcomes[0], [this] {
    sim_mode_->continueForFrames(std::numeric_limits<uint32_t>::max());
  });
  std::thread timed = waitFor(outcomes[1], [this] {
    sim_mode_->continueForTime(1e6);
  });
  // Both go on over many physics steps and frames; neither count wraps to an early end.
  const TimePointNs begun = getGlobalClock()->nowNanos();
  const uint64_t first_frame = engine::UEngine::GetFrameCounter();
  EXPECT_TRUE(tickUntil([&] {
    return finished > 0 || (getGlobalClock()->nowNanos() - begun > 300000000 &&
                            engine::UEngine::GetFrameCounter() - first_frame > 100);
  }));
  EXPECT_EQ(finished, 0) << outcomes[0] << " / " << outcomes[1];
  EXPECT_FALSE(sim_mode_->isPaused());

  // As the server's stop does at the end of play.
  sim_mode_->endContinueWaits();
  EXPECT_TRUE(tickUntil([&] {
    return finished == 2;
  }));
  counted.join();
  timed.join();
  EXPECT_THAT(outcomes[0], HasSubstr("continueForFrames: the simulation is stopping"));
  EXPECT_THAT(outcomes[1], HasSubstr("continueForTime: the simulation is stopping"));
  // Later runs are refused before they start.
  sim_mode_->pause(true);
  EXPECT_THAT(
      [&] {
        sim_mode_->continueForTime(0.1);
      },
      ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("the simulation is stopping")));
  EXPECT_THAT(
      [&] {
        sim_mode_->continueForFrames(3);
      },
      ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("the simulation is stopping")));
  EXPECT_TRUE(sim_mode_->isPaused());
}

TEST_F(MultirotorModeTest, TheEndOfPlayEndsAStepThatWaitsForASilentArduPilot) {
  testing::ScriptedSitl sitl;
  const MavLinkConnectionSettings link = sitl.settings();
  start(R"(, "Vehicles": {"Copter": {"VehicleType": "ArduCopter", "UdpIp": "127.0.0.1",
      "UdpPort": )" +
        std::to_string(link.udp_port) + R"(, "LocalHostIp": "127.0.0.1",
      "ControlPortLocal": )" +
        std::to_string(link.control_port_local) + "}}");
  sitl.readLine();  // the world's step now waits for a reply that never comes

  // Should the end of play hang, the end of the program frees it, and the test fails.
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool rescued = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, kPatience, [&] {
          return ended;
        })) {
      rescued = true;
      platform::requestProcessExit();
    }
  });
  engine_->Shutdown();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
  }
  changed.notify_all();
  watchdog.join();
  EXPECT_FALSE(rescued) << "the end of play waited for ArduPilot";
}

TEST_F(MultirotorModeTest, AnAutopilotVehicleWaitsForItsPeerWhileATracedOneReadsTheGround) {
  // The PX4 link sends to a port no one listens on: the vehicle sets up and waits. (The
  // ArduPilot links wait for rotor power in every step, which would slow this world down.)
  start(R"(, "Vehicles": {
      "Px4": {"VehicleType": "PX4Multirotor", "UseSerial": false, "ControlIp": "",
              "UdpPort": 1, "X": 4, "Y": 0, "Z": 0},
      "Drone": {"VehicleType": "SimpleFlight", "Sensors": {
          "range": {"SensorType": 5, "Enabled": true, "Pitch": -90},
          "lidar": {"SensorType": 6, "Enabled": true}}}})",
        0, 2);
  MultirotorPawnSimAdapter* px4 = adapterNamed("Px4");
  MultirotorPawnSimAdapter* drone = adapterNamed("Drone");
  ASSERT_NE(px4, nullptr);
  ASSERT_NE(drone, nullptr);
  EXPECT_NE(dynamic_cast<MavLinkMultirotorApi*>(px4->getMultirotorApi()), nullptr);

  adapter_ = drone;
  settle();
  // The waiting vehicle rests on the ground beside the other, 4 m north as its settings put it.
  const engine::FVector px4_at = px4->getPawn()->GetActorLocation();
  const engine::FVector drone_at = drone->getPawn()->GetActorLocation();
  EXPECT_NEAR(px4_at.X - drone_at.X, 400, 1);
  EXPECT_NEAR(px4_at.Z, drone_at.Z, 1);

  // A reset before any flight software has linked resets every vehicle, linked or not.
  runBesideTheGame([&] {
    EXPECT_NO_THROW(sim_mode_->reset());
  });
  settle();

  // The body's centre rests 0.1 m over the ground; the range has 0.2 m of noise, so readings
  // at many distinct times are averaged. Without the world's ground it would read 40 m.
  MultirotorApiBase* api = drone->getMultirotorApi();
  double sum = 0;
  int samples = 0;
  TimePointNs last_stamp = 0;
  ASSERT_TRUE(tickUntil([&] {
    const DistanceSensorData range = api->getDistanceSensorData("range");
    if (range.time_stamp != last_stamp) {
      last_stamp = range.time_stamp;
      sum += range.distance;
      ++samples;
    }
    return samples >= 100;
  }));
  EXPECT_NEAR(sum / samples, 0.1, 0.1);

  // The multirotor lidar looks down: every point it returns lies on the ground, 0.1 m under
  // the body's centre in the vehicle's local frame.
  LidarData scan;
  ASSERT_TRUE(tickUntil([&] {
    scan = api->getLidarData("lidar");
    return scan.point_cloud.size() >= 30;
  }));
  ASSERT_EQ(scan.point_cloud.size() % 3, 0u);
  const float ground_z = scan.pose.position.z() + 0.1f;
  for (size_t i = 0; i < scan.point_cloud.size(); i += 3) {
    SCOPED_TRACE(i);
    // Within the cone's reach from 0.1 m up, not the 100 m range.
    EXPECT_LT(std::hypot(scan.point_cloud[i], scan.point_cloud[i + 1]), 0.5f);
    ASSERT_NEAR(scan.point_cloud[i + 2], ground_z, 0.01);
  }
}

// A world member whose every step fails.
class ThrowingObject : public SteppedObject {
 public:
  void update() override {
    SteppedObject::update();
    ++updates;
    throw std::runtime_error("rotor model diverged");
  }
  std::atomic<int> updates{0};

 protected:
  void doReset() override {}
};

TEST_F(MultirotorModeTest, AFailingWorldMemberIsLoggedWhileTheVehicleKeepsFlying) {
  ThrowingObject failing;
  start();
  // In place of the engine's log bridge, which the start installed and which it puts back.
  testing::CapturingLogger log;
  sim_mode_->registerPhysicsBody(&failing);
  // Dropped 5 m: the drone falls and comes to rest while the other member fails every step.
  Pose3D high = adapter_->getPose();
  high.position.z() -= 5;
  adapter_->setPose(high, true);
  settle(1e-3f, true);
  EXPECT_GT(failing.updates.load(), 100);
  const int logged = log.count("Exception occurred while updating world: rotor model diverged");
  EXPECT_GE(logged, 1);
  // At most one line a second, not one a step.
  EXPECT_LT(logged * 20, failing.updates.load());
  // The world holds the member until it goes.
  engine_->Shutdown();
  engine_.reset();
}

}  // namespace
}  // namespace qalt
