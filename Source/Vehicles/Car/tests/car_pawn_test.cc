// The car pawn on the engine's vehicle physics, driven through its driver the way its adapter
// drives it every frame: the state it reports, the gear rules, its reset and its display texts.

#include "Source/Vehicles/Car/car_pawn.h"

#include <cmath>
#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Vehicles/Car/car_pawn_api.h"
#include "Source/Vehicles/Car/physx_car_api.h"
#include "Source/tests/screen_texts.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/assets/data_assets.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

// The engine is configured with this same step, so a count of frames converts exactly to simulated
// seconds.
constexpr double kFrame = 1.0 / 60.0;

// Runs a real engine with one car and stands in for the adapter: the tests feed controls to the
// driver, tick the engine, then read the vehicle API or the movement.
class CarPawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", kFrame));
    ASSERT_TRUE(engine_->Start());
    engine::FActorSpawnParameters params;
    params.Name = "Car";
    // Open ground with nothing ahead for a long way.
    pawn_ = engine::Cast<ACarPawn>(world()->SpawnActor(
        ACarPawn::StaticClass(), engine::FTransform(engine::FRotator(0, 0, 0), kStart), params));
    ASSERT_NE(pawn_, nullptr);
    movement_ = pawn_->GetVehicleMovement();
    // Without a factory, kinematics or environment it serves here only as the store of controls
    // and car state.
    vehicle_api_ = std::make_unique<PhysXCarApi>(VehicleSettings(), nullptr, nullptr, nullptr);
    vehicle_api_->reset();
    // The getter reads the member when it is called, so the position set below, after the driver
    // is built, still reaches the state.
    pawn_api_ = std::make_unique<CarPawnApi>(
        pawn_, movement_,
        [this] {
          return ground_truth_;
        },
        vehicle_api_.get());
    // Deliberately far from where the car stands, so finding it in the state proves that it came
    // through the getter.
    ground_truth_.position = Vec3f(1, 2, 3);
    // The car spawns above the ground; a second without throttle lets it drop and come to rest
    // before a test begins.
    runFor(1.0);
  }

  engine::UWorld* world() const { return engine_->GetWorld(); }

  // Whole frames, each driven with the controls as the adapter drives them.
  void runFor(double seconds, const CarControls& controls = CarControls()) {
    // Adding 0.5 before the cast rounds to the nearest frame: 0.5 s gives 30.5 and so 30 frames,
    // and kFrame gives 1.5 and so one. Plain truncation could lose a frame to floating-point
    // error.
    for (int frame = 0; frame < static_cast<int>(seconds / kFrame + 0.5); ++frame) {
      pawn_api_->updateMovement(controls);
      // The state is stored before the tick, so after the loop it is one frame old. Tests that
      // compare it with the movement call update() once more first.
      pawn_api_->update();
      engine_->Tick();
    }
  }

  static constexpr engine::FVector kStart{-15000, -3000, 100};
  // Members are destroyed in reverse order, so the driver goes before the vehicle API it points
  // to, and both go before the engine that owns the pawn and its movement.
  std::unique_ptr<engine::UEngine> engine_;
  ACarPawn* pawn_ = nullptr;
  engine::UWheeledVehicleMovementComponent4W* movement_ = nullptr;
  std::unique_ptr<PhysXCarApi> vehicle_api_;
  std::unique_ptr<CarPawnApi> pawn_api_;
  BodyKinematics ground_truth_;
};

TEST_F(CarPawnTest, ThrottleDrivesAndTheStateComesFromTheMovement) {
  EXPECT_NEAR(vehicle_api_->getCarState().speed, 0, 0.05f);
  CarControls drive;
  drive.throttle = 1;
  runFor(4.0, drive);
  pawn_api_->update();

  const CarState state = vehicle_api_->getCarState();
  EXPECT_GT(state.speed, 5);
  // The movement reports centimetres per second and the state metres per second, hence the factor
  // 0.01.
  EXPECT_FLOAT_EQ(state.speed, movement_->GetForwardSpeed() * 0.01f);
  EXPECT_GE(state.gear, 1);
  EXPECT_GT(state.rpm, 0);
  EXPECT_EQ(state.maxrpm, 5700);
  EXPECT_FALSE(state.handbrake);
  EXPECT_EQ(state.kinematics_estimated.position, Vec3f(1, 2, 3));
  EXPECT_GT(state.timestamp, 0u);
  // With zero yaw the car faces along X, so this asks for more than 10 m of forward travel.
  EXPECT_GT(pawn_->GetActorLocation().X, kStart.X + 1000);

  pawn_api_->reset();
  EXPECT_EQ(vehicle_api_->getCarControls().throttle, 0);
  runFor(0.5);
  pawn_api_->update();
  const CarState after = vehicle_api_->getCarState();
  EXPECT_NEAR(after.speed, 0, 0.05f);
  EXPECT_EQ(after.rpm, 0);
  EXPECT_EQ(after.gear, 0);
  // A body left out of the simulation would also read as standing still, so the checks above could
  // not tell a proper reset from a frozen car.
  EXPECT_TRUE(pawn_->GetMesh()->IsSimulatingPhysics());
}

TEST_F(CarPawnTest, ManualReverseAndAutomaticGearsLeaveReverse) {
  CarControls reverse;
  reverse.is_manual_gear = true;
  reverse.manual_gear = -1;
  reverse.throttle = 0.5f;
  reverse.handbrake = true;
  runFor(0.5, reverse);
  EXPECT_EQ(movement_->GetCurrentGear(), -1);
  EXPECT_FALSE(movement_->GetUseAutoGears());
  EXPECT_TRUE(vehicle_api_->getCarState().handbrake);
  EXPECT_EQ(pawn_->getGearDisplayString(), "R");
  EXPECT_EQ(pawn_->getGearDisplayColor(), engine::FColor(255, 0, 0));

  // The return to automatic gears shows at once, without a tick; the gear itself is checked only
  // after two more frames.
  pawn_api_->updateMovement(CarControls());
  EXPECT_TRUE(movement_->GetUseAutoGears());
  runFor(2.0 / 60);
  EXPECT_EQ(movement_->GetCurrentGear(), 0);
  EXPECT_EQ(pawn_->getGearDisplayString(), "N");
  EXPECT_EQ(pawn_->getGearDisplayColor(), engine::FColor(255, 255, 255));
}

// With automatic gears a negative throttle from rest engages reverse, which holds on every
// update, and the car backs away; a positive throttle later brakes it and drives it forwards.
TEST_F(CarPawnTest, AutomaticGearsReverseOnANegativeThrottleFromRest) {
  CarControls backwards;
  backwards.throttle = -0.5f;
  const double start_x = pawn_->GetActorLocation().X;
  int frames_in_reverse = 0;
  int frames_out_of_reverse_after = 0;
  for (int frame = 0; frame < 180; ++frame) {
    // One frame at a time, so the gear can be sampled after each; 180 of them make 3 seconds.
    runFor(kFrame, backwards);
    if (movement_->GetCurrentGear() == -1)
      ++frames_in_reverse;
    else if (frames_in_reverse > 0)
      ++frames_out_of_reverse_after;
  }
  // At least 171 of the 180 frames must be in reverse, which leaves at most 9 for engaging it. The
  // next check forbids dropping out once it is in.
  EXPECT_GT(frames_in_reverse, 170);
  EXPECT_EQ(frames_out_of_reverse_after, 0);
  EXPECT_TRUE(movement_->GetUseAutoGears());
  pawn_api_->update();
  // Speed is signed, so backing away at more than 3 m/s reads below -3.
  EXPECT_LT(vehicle_api_->getCarState().speed, -3);
  EXPECT_LT(pawn_->GetActorLocation().X, start_x - 500);

  CarControls forwards;
  forwards.throttle = 1;
  // Long enough to brake the backward motion first and then pick up speed forwards.
  runFor(6.0, forwards);
  EXPECT_GE(movement_->GetCurrentGear(), 1);
  pawn_api_->update();
  EXPECT_GT(vehicle_api_->getCarState().speed, 1);
}

// Lying on its roof the body's surface swaps every frame; upright the last one stays.
TEST_F(CarPawnTest, OnItsRoofTheBodySwapsBetweenSlipperyAndGrippingEachFrame) {
  engine::UPhysicalMaterial* slippery = pawn_->getSlipperyMaterial();
  engine::UPhysicalMaterial* grippy = pawn_->getNonSlipperyMaterial();
  ASSERT_NE(slippery, nullptr);
  ASSERT_NE(grippy, nullptr);
  EXPECT_FLOAT_EQ(slippery->Friction, 0.1f);
  EXPECT_FLOAT_EQ(grippy->Friction, 1.0f);
  engine::UStaticMeshComponent* body = pawn_->GetMesh();
  EXPECT_EQ(body->GetPhysMaterialOverride(), nullptr);

  // The third angle is roll, so 180 puts the car on its roof; the extra 200 of height leaves room
  // for the turned body.
  pawn_->SetActorLocationAndRotation(kStart + engine::FVector(0, 0, 200),
                                     engine::FRotator(0, 0, 180), false, nullptr,
                                     engine::ETeleportType::TeleportPhysics);
  std::vector<engine::UPhysicalMaterial*> given;
  for (int frame = 0; frame < 4; ++frame) {
    runFor(kFrame);
    given.push_back(body->GetPhysMaterialOverride());
  }
  EXPECT_EQ(given, (std::vector<engine::UPhysicalMaterial*>{slippery, grippy, slippery, grippy}));
  // A fifth frame on the roof moves the surface on from gripping to slippery, the one expected to
  // stay once the car is upright.
  runFor(kFrame);

  pawn_->SetActorLocationAndRotation(kStart, engine::FRotator(0, 0, 0), false, nullptr,
                                     engine::ETeleportType::TeleportPhysics);
  runFor(0.5);
  EXPECT_EQ(body->GetPhysMaterialOverride(), slippery);
}

// Settings without a "DefaultCar" pawn path gain one with the built-in surfaces; a surface that
// does not load is said on screen and the car goes on without it.
TEST_F(CarPawnTest, TheSurfacesComeFromTheDefaultCarPawnPath) {
  // A reference to the live settings, so edits here are what the next spawned pawn reads; the copy
  // below is for putting them back.
  PawnPathMap& paths = getSettings().pawn_paths;
  const PawnPathMap saved = paths;
  paths.erase("DefaultCar");
  auto* fresh = world()->SpawnActor<ACarPawn>();
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(paths.count("DefaultCar"), 1u);
  EXPECT_EQ(paths.at("DefaultCar").pawn_bp, "");
  EXPECT_EQ(paths.at("DefaultCar").slippery_mat,
            "/Vonrel/VehicleAdv/PhysicsMaterials/Slippery.Slippery");
  // Pointer equality holds because both pawns resolve the same asset paths to the same loaded
  // objects.
  EXPECT_EQ(fresh->getSlipperyMaterial(), pawn_->getSlipperyMaterial());
  EXPECT_EQ(fresh->getNonSlipperyMaterial(), pawn_->getNonSlipperyMaterial());

  // Only the slippery path is broken, so the gripping surface must still load.
  paths["DefaultCar"].slippery_mat = "/Vonrel/VehicleAdv/PhysicsMaterials/Missing.Missing";
  auto* unslippery = world()->SpawnActor<ACarPawn>();
  // Restored before the assertions that follow, since a failed ASSERT returns from the test at
  // once.
  paths = saved;
  ASSERT_NE(unslippery, nullptr);
  EXPECT_EQ(unslippery->getSlipperyMaterial(), nullptr);
  EXPECT_EQ(unslippery->getNonSlipperyMaterial(), pawn_->getNonSlipperyMaterial());
  EXPECT_THAT(testing::screenTexts(*engine_),
              ::testing::Contains("Failed to load Slippery physics material"));
}

TEST_F(CarPawnTest, EndOfPlayForgetsTheCamerasAndTheirMounts) {
  // The fixture spawns the pawn directly, without the sim mode's initializePawn, so the cameras
  // are set up by hand.
  pawn_->setUpPawnCameras();
  const NamedObjectMap<APIPCamera> before = pawn_->getCameras();
  for (const char* name : {"front_center", "front_left", "front_right", "fpv", "back_center"})
    EXPECT_NE(before.findOrNull(name), nullptr) << name;
  // Called directly rather than by destroying the actor, so the pawn can still be asked for its
  // cameras afterwards.
  pawn_->EndPlay(engine::EEndPlayReason::Destroyed);
  const NamedObjectMap<APIPCamera> after = pawn_->getCameras();
  for (const char* name : {"front_center", "front_left", "front_right", "fpv", "back_center"})
    EXPECT_EQ(after.findOrNull(name), nullptr) << name;
}

TEST(CarPawnTexts, SpeedInTheSettingsUnitToATenthAndGearLetters) {
  // 1234 cm/s is 12.34 m/s, times 3.6 is 44.424, shown as 44.4. The sign is dropped, so reversing
  // shows the same text.
  EXPECT_EQ(carSpeedText(1234, 3.6f, "km/h"), "44.4 km/h");
  EXPECT_EQ(carSpeedText(-1234, 3.6f, "km/h"), "44.4 km/h");
  // A whole result carries no decimal: 500 cm/s is shown as 5, not 5.0.
  EXPECT_EQ(carSpeedText(500, 1, "m\\s"), "5 m\\s");
  EXPECT_EQ(carSpeedText(0, 1, "m\\s"), "0 m\\s");
  EXPECT_EQ(carGearText(-1), "R");
  EXPECT_EQ(carGearText(0), "N");
  EXPECT_EQ(carGearText(3), "3");
}

}  // namespace
}  // namespace qalt
