// The car pawn on the engine's vehicle physics, driven through its driver the way its adapter
// drives it every frame: the state it reports, the gear rules, its reset and its display texts.

#include "Source/Vehicles/Car/car_pawn.h"

#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Source/Vehicles/Car/car_pawn_api.h"
#include "Source/Vehicles/Car/physx_car_api.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

// The engine is configured with this step, and runFor uses it to turn seconds into frames.
constexpr double kFrame = 1.0 / 60.0;

// Spawns one car in a running engine and puts its API objects around it. The world owns the pawn
// and its movement component, so both are plain pointers here; the API objects are declared after
// the engine and are therefore destroyed before it.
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
    vehicle_api_ = std::make_unique<PhysXCarApi>(VehicleSettings(), nullptr, nullptr, nullptr);
    vehicle_api_->reset();
    pawn_api_ = std::make_unique<CarPawnApi>(
        pawn_, movement_,
        [this] {
          return ground_truth_;
        },
        vehicle_api_.get());
    // The callback above captures the fixture, not a value, so a position set now is what it
    // returns from here on.
    ground_truth_.position = Vec3f(1, 2, 3);
    // Sixty frames without throttle let the car settle from its spawn height, so that each test
    // begins at a standstill.
    runFor(1.0);
  }

  engine::UWorld* world() const { return engine_->GetWorld(); }

  // Whole frames, each driven with the controls as the adapter drives them.
  void runFor(double seconds, const CarControls& controls = CarControls()) {
    // The added half rounds to the nearest frame, as the division may fall just short of a whole
    // number: 0.5 s gives 30 frames and 2.0 / 60 gives 2.
    for (int frame = 0; frame < static_cast<int>(seconds / kFrame + 0.5); ++frame) {
      pawn_api_->updateMovement(controls);
      pawn_api_->update();
      engine_->Tick();
    }
  }

  static constexpr engine::FVector kStart{-15000, -3000, 100};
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
  // runFor ends with a tick, so the reported state is one frame old; without this update the exact
  // speed comparison below would set it against a newer movement.
  pawn_api_->update();

  const CarState state = vehicle_api_->getCarState();
  EXPECT_GT(state.speed, 5);
  // The movement gives engine units per second, 100 to the metre, and the state metres per second.
  EXPECT_FLOAT_EQ(state.speed, movement_->GetForwardSpeed() * 0.01f);
  EXPECT_GE(state.gear, 1);
  EXPECT_GT(state.rpm, 0);
  EXPECT_EQ(state.maxrpm, 5700);
  EXPECT_FALSE(state.handbrake);
  // The position is the made-up one from the callback, which shows that the kinematics do not come
  // from the pawn's own location.
  EXPECT_EQ(state.kinematics_estimated.position, Vec3f(1, 2, 3));
  EXPECT_GT(state.timestamp, 0u);
  // The car was spawned without rotation, so forward is +X; 1000 units are 10 metres.
  EXPECT_GT(pawn_->GetActorLocation().X, kStart.X + 1000);

  pawn_api_->reset();
  EXPECT_EQ(vehicle_api_->getCarControls().throttle, 0);
  runFor(0.5);
  pawn_api_->update();
  const CarState after = vehicle_api_->getCarState();
  EXPECT_NEAR(after.speed, 0, 0.05f);
  EXPECT_EQ(after.rpm, 0);
  EXPECT_EQ(after.gear, 0);
  // The reset must leave the body simulated, or the car could not be driven again.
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

  // The switch to automatic gears shows at once, while the gear itself is checked only after two
  // more frames.
  pawn_api_->updateMovement(CarControls());
  EXPECT_TRUE(movement_->GetUseAutoGears());
  runFor(2.0 / 60);
  EXPECT_EQ(movement_->GetCurrentGear(), 0);
  EXPECT_EQ(pawn_->getGearDisplayString(), "N");
  EXPECT_EQ(pawn_->getGearDisplayColor(), engine::FColor(255, 255, 255));
}

TEST(CarPawnTexts, SpeedInTheSettingsUnitToATenthAndGearLetters) {
  // 1234 units/s are 12.34 m/s, times 3.6 is 44.424, shown as 44.4. The sign is dropped, so
  // reversing reads the same, and a whole number such as 5 has no decimal.
  EXPECT_EQ(carSpeedText(1234, 3.6f, "km/h"), "44.4 km/h");
  EXPECT_EQ(carSpeedText(-1234, 3.6f, "km/h"), "44.4 km/h");
  EXPECT_EQ(carSpeedText(500, 1, "m\\s"), "5 m\\s");
  EXPECT_EQ(carSpeedText(0, 1, "m\\s"), "0 m\\s");
  EXPECT_EQ(carGearText(-1), "R");
  EXPECT_EQ(carGearText(0), "N");
  EXPECT_EQ(carGearText(3), "3");
}

}  // namespace
}  // namespace qalt
