#include "engine/framework/wheeled_vehicle.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/assets/static_mesh.h"
#include "engine/core/engine_log.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/vehicle_wheel.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/hit_recorder.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using testing::AHitRecorder;

constexpr double kFrame = 1.0 / 60.0;
constexpr double kDegreesPerRadian = 180.0 / M_PI;
// The test car's axles: 3 m apart, the wheels 80 cm either side and 75 cm below the body's centre.
constexpr float kHalfWheelbase = 150.0f;
constexpr float kHalfTrack = 80.0f;
constexpr float kWheelDrop = 75.0f;

// The car's wheels as its pawn sets them up.
class UTestFrontWheel : public UVehicleWheel {
  QALT_DECLARE_CLASS(UTestFrontWheel, UVehicleWheel)

 public:
  UTestFrontWheel() {
    ShapeRadius = 18.0f;
    ShapeWidth = 15.0f;
    SteerAngle = 40.0f;
    bAffectedByHandbrake = false;
    SuspensionMaxRaise = SuspensionMaxDrop = 10.0f;
    SuspensionNaturalFrequency = 9.0f;
    SuspensionDampingRatio = 1.05f;
  }
};
QALT_IMPLEMENT_CLASS(UTestFrontWheel, "TestFrontWheel", "EngineTest", [](UClass&) {})

class UTestRearWheel : public UTestFrontWheel {
  QALT_DECLARE_CLASS(UTestRearWheel, UTestFrontWheel)

 public:
  UTestRearWheel() {
    SteerAngle = 0.0f;
    bAffectedByHandbrake = true;
  }
};
QALT_IMPLEMENT_CLASS(UTestRearWheel, "TestRearWheel", "EngineTest", [](UClass&) {})

struct Car {
  AHitRecorder* actor = nullptr;
  UStaticMeshComponent* chassis = nullptr;
  UWheeledVehicleMovementComponent4W* movement = nullptr;

  FVector Location() const { return actor->GetActorLocation(); }
  float ChassisForwardSpeed() const {
    return chassis->GetPhysicsLinearVelocity().Dot(chassis->GetComponentQuat().GetForwardVector());
  }
};

// The flat Qalt world, stepped at 60 frames a second, with cars built as the car pawn builds its
// movement: four wheels by bone, the engine, steering, drive split and automatic gearbox values.
class WheeledVehicleTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEngine(); }

  void StartEngine() {
    engine_.reset();
    engine_ = std::make_unique<UEngine>(
        testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", kFrame));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  // `tune` changes the movement's set-up before the vehicle is made.
  Car SpawnCar(const std::string& name, const FVector& at, float yaw, int wheel_count = 4,
               const std::function<void(UWheeledVehicleMovementComponent4W&)>& tune = {}) {
    FActorSpawnParameters params;
    params.Name = name;
    Car car;
    car.actor = Cast<AHitRecorder>(world_->SpawnActor(AHitRecorder::StaticClass(),
                                                      FTransform(FRotator(0, yaw, 0), at), params));
    car.chassis = car.actor->GetStaticMeshComponent();
    car.chassis->SetCollisionProfileName("Pawn");
    car.movement = car.actor->NewComponent<UWheeledVehicleMovementComponent4W>("VehicleMovement");
    SetUpCar(*car.actor, car.chassis, car.movement, wheel_count);
    if (tune)
      tune(*car.movement);
    car.movement->RegisterComponent();
    car.chassis->SetSimulatePhysics(true);
    return car;
  }

  // The body, wheel bones and movement values of the car.
  static void SetUpCar(AActor& owner, UStaticMeshComponent* chassis,
                       UWheeledVehicleMovementComponent4W* movement, int wheel_count) {
    chassis->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/CarBody"));
    chassis->BodyInstance.COMNudge = FVector(8, 0, 0);
    const char* bones[] = {"PhysWheel_FL", "PhysWheel_FR", "PhysWheel_BL", "PhysWheel_BR"};
    const FVector places[] = {{kHalfWheelbase, -kHalfTrack, -kWheelDrop},
                              {kHalfWheelbase, kHalfTrack, -kWheelDrop},
                              {-kHalfWheelbase, -kHalfTrack, -kWheelDrop},
                              {-kHalfWheelbase, kHalfTrack, -kWheelDrop}};
    for (int i = 0; i < wheel_count; ++i) {
      auto* bone = owner.NewComponent<USceneComponent>(bones[i]);
      bone->AttachToComponent(chassis, FAttachmentTransformRules::KeepRelativeTransform());
      bone->SetRelativeLocation(places[i]);
      bone->RegisterComponent();
      FWheelSetup wheel;
      wheel.WheelClass = i < 2 ? UTestFrontWheel::StaticClass() : UTestRearWheel::StaticClass();
      wheel.BoneName = bones[i];
      wheel.AdditionalOffset = FVector(0, i % 2 == 0 ? -8.0f : 8.0f, 0);
      movement->WheelSetups.push_back(wheel);
    }
    movement->EngineSetup.MaxRPM = 5700;
    FRichCurve* torque = movement->EngineSetup.TorqueCurve.GetRichCurve();
    torque->Reset();
    torque->AddKey(0, 400);
    torque->AddKey(1890, 500);
    torque->AddKey(5730, 400);
    FRichCurve* steering = movement->SteeringCurve.GetRichCurve();
    steering->Reset();
    steering->AddKey(0, 1);
    steering->AddKey(40, 0.7f);
    steering->AddKey(120, 0.6f);
    movement->DifferentialSetup.DifferentialType = EVehicleDifferential4W::LimitedSlip_4W;
    movement->DifferentialSetup.FrontRearSplit = 0.65f;
    movement->TransmissionSetup.bUseGearAutoBox = true;
    movement->TransmissionSetup.GearSwitchTime = 0.15f;
    movement->TransmissionSetup.GearAutoBoxLatency = 1.0f;
    movement->InertiaTensorScale = FVector(1.0f, 1.333f, 1.2f);
  }

  // Runs whole frames; `each` runs before every frame.
  void RunFor(double seconds, const std::function<void()>& each = {}) {
    for (int frame = 0; frame < static_cast<int>(seconds / kFrame + 0.5); ++frame) {
      if (each)
        each();
      engine_->Tick();
    }
  }

  // Open ground: nothing stands along +X for 300 m from here (the ground ends at x = 200 m).
  static constexpr float kOpenX = -15000.0f;
  static constexpr float kOpenY = -3000.0f;
  // Where a car at rest has its body's centre.
  static constexpr float kSpawnZ = 100.0f;

  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
};

TEST_F(WheeledVehicleTest, FullThrottleAcceleratesShiftsUpAndTheBrakesStopIt) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  RunFor(1.0);
  EXPECT_TRUE(car.movement->GetWheelStatus(0).bInContact);
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 1.0f);
  EXPECT_EQ(car.movement->GetEngineMaxRotationSpeed(), 5700.0f);

  car.movement->SetThrottleInput(1.0f);
  std::vector<int> gears;
  float max_rpm_seen = 0.0f;
  RunFor(10.0, [&] {
    const int gear = car.movement->GetCurrentGear();
    if (gears.empty() || gears.back() != gear)
      gears.push_back(gear);
    max_rpm_seen = std::max(max_rpm_seen, car.movement->GetEngineRotationSpeed());
    // The output is the chassis's own velocity along its forward axis.
    EXPECT_NEAR(car.movement->GetForwardSpeed(), car.ChassisForwardSpeed(), 0.5f);
  });
  // From neutral into first, then up through the box without going back.
  ASSERT_GE(gears.size(), 3u);
  EXPECT_EQ(gears[0], 0);
  for (size_t i = 1; i < gears.size(); ++i) EXPECT_EQ(gears[i], gears[i - 1] + 1);
  EXPECT_GT(car.movement->GetForwardSpeed(), 1500.0f);
  EXPECT_GT(car.Location().X, kOpenX + 5000.0f);
  EXPECT_NEAR(car.Location().Y, kOpenY, 50.0f);
  EXPECT_GT(max_rpm_seen, 3000.0f);
  EXPECT_LE(max_rpm_seen, 5700.0f);

  car.movement->SetThrottleInput(0.0f);
  car.movement->SetBrakeInput(1.0f);
  RunFor(5.0);
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 5.0f);
  const FVector stopped = car.Location();
  RunFor(1.0);
  EXPECT_NEAR(car.Location().X, stopped.X, 2.0f);
}

// The tuning of a mid-size car, on the pawn's wheels and engine: throttle sets how hard it pulls
// (the tyres do not cap it), every shift comes well below the limiter, and the brakes stop it from
// 10 m/s in 5 to 8 m.
TEST_F(WheeledVehicleTest, ThrottleSetsThePullShiftsComeBelowTheLimiterAndTheBrakesStopInMetres) {
  struct Run {
    float throttle;
    double speed_after_2s = 0.0;  // cm/s
    float highest_rpm_in_gear = 0.0f;
    int top_gear = 0;
  };
  Run runs[] = {{1.0f}, {0.5f}};
  for (Run& run : runs) {
    SCOPED_TRACE(run.throttle);
    StartEngine();
    Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
    RunFor(1.0);
    car.movement->SetThrottleInput(run.throttle);
    int frame = 0;
    RunFor(12.0, [&] {
      if (++frame == 120)
        run.speed_after_2s = car.movement->GetForwardSpeed();
      // While a gear changes the clutch is open and the engine revs freely.
      if (car.movement->GetTargetGear() == car.movement->GetCurrentGear()) {
        run.highest_rpm_in_gear =
            std::max(run.highest_rpm_in_gear, car.movement->GetEngineRotationSpeed());
      }
      run.top_gear = std::max(run.top_gear, car.movement->GetCurrentGear());
    });
    EXPECT_GE(run.top_gear, 3);
    EXPECT_LT(run.highest_rpm_in_gear, 0.5f * 5700.0f);
  }
  // At full throttle about 0.4 g, which the tyres carry; half throttle pulls about half as hard.
  EXPECT_NEAR(runs[0].speed_after_2s / 2.0 / 981.0, 0.4, 0.1);
  EXPECT_NEAR(runs[1].speed_after_2s / runs[0].speed_after_2s, 0.5, 0.1);

  StartEngine();
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  car.movement->SetThrottleInput(1.0f);
  std::optional<float> braked_at_x;
  RunFor(8.0, [&] {
    if (!braked_at_x && car.movement->GetForwardSpeed() >= 1000.0f) {
      braked_at_x = car.Location().X;
      car.movement->SetThrottleInput(0.0f);
      car.movement->SetBrakeInput(1.0f);
    }
  });
  ASSERT_TRUE(braked_at_x.has_value());
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 5.0f);
  const float stopping_m = (car.Location().X - *braked_at_x) / 100.0f;
  EXPECT_GT(stopping_m, 5.0f);
  EXPECT_LT(stopping_m, 8.0f);
}

// Coasting at speed, air drag (½ ρ Cd A v²) and the tyres' rolling resistance slow the car.
TEST_F(WheeledVehicleTest, CoastingAtSpeedAirDragAndRollingResistanceSlowTheCar) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  car.movement->SetThrottleInput(1.0f);
  RunFor(12.0, [&] {
    if (car.movement->GetForwardSpeed() >= 3000.0f)
      car.movement->SetThrottleInput(0.0f);
  });
  const double v0 = car.movement->GetForwardSpeed() / 100.0;
  ASSERT_GT(v0, 25.0);
  RunFor(1.0);
  const double v1 = car.movement->GetForwardSpeed() / 100.0;
  const double v = (v0 + v1) / 2.0;
  const double drag_n = 0.5 * 1.225 * 0.30 * 2.2 * v * v;
  const double rolling_n = 4 * 10.0 / 0.18;
  EXPECT_NEAR((v0 - v1) / ((drag_n + rolling_n) / 1500.0), 1.0, 0.15)
      << "from " << v0 << " m/s to " << v1 << " m/s in 1 s";
}

TEST_F(WheeledVehicleTest, TheHandbrakeLocksTheRearWheelsAndStopsTheCar) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  car.movement->SetThrottleInput(1.0f);
  RunFor(3.0);
  ASSERT_GT(car.movement->GetForwardSpeed(), 500.0f);
  car.movement->SetThrottleInput(0.0f);
  car.movement->SetHandbrakeInput(true);
  RunFor(0.25);
  // Front wheels roll on, the rear ones hold.
  EXPECT_GT(car.movement->GetWheelStatus(0).RotationSpeed, 100.0f);
  EXPECT_GT(car.movement->GetWheelStatus(1).RotationSpeed, 100.0f);
  EXPECT_EQ(car.movement->GetWheelStatus(2).RotationSpeed, 0.0f);
  EXPECT_EQ(car.movement->GetWheelStatus(3).RotationSpeed, 0.0f);
  RunFor(8.0);
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 5.0f);
}

TEST_F(WheeledVehicleTest, NegativeThrottleFromRestEngagesReverseAndBacksAway) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  RunFor(1.0);
  const FVector start = car.Location();
  car.movement->SetThrottleInput(-1.0f);
  RunFor(3.0);
  EXPECT_EQ(car.movement->GetCurrentGear(), -1);
  EXPECT_LT(car.movement->GetForwardSpeed(), -300.0f);
  EXPECT_LT(car.Location().X, start.X - 300.0f);
  EXPECT_GT(car.movement->GetEngineRotationSpeed(), 0.0f);

  // Forward throttle while rolling back brakes before it drives.
  car.movement->SetThrottleInput(1.0f);
  RunFor(0.2);
  EXPECT_EQ(car.movement->GetCurrentGear(), -1);
  RunFor(4.0);
  EXPECT_GE(car.movement->GetCurrentGear(), 1);
  EXPECT_GT(car.movement->GetForwardSpeed(), 0.0f);
}

// Reverse has a limiter of its own, which holds the car near 10 m/s, as a mid-size car's reverse
// tops out. A limiter holds also when the pull lifts the rear wheels off the ground: a lifted
// wheel only coasts down, and read as the engine's speed it would let the drive run on.
TEST_F(WheeledVehicleTest, TheReverseLimiterHoldsEvenWithTheRearWheelsInTheAir) {
  struct Case {
    const char* name;
    float reverse_ratio;    // 0: the tuned one
    float reverse_max_rpm;  // 0: the tuned one
    double seconds;
  };
  for (const Case& c :
       {Case{"the car's reverse", 0.0f, 0.0f, 8.0},
        Case{"a reverse so short that the car lifts its rear, limited at the top of the range",
             16.2f, 5700.0f, 4.0}}) {
    SCOPED_TRACE(c.name);
    StartEngine();
    // Backing up along 300 m of open ground.
    Car car = SpawnCar("Car", {-kOpenX, kOpenY, kSpawnZ}, 0, 4,
                       [&](UWheeledVehicleMovementComponent4W& movement) {
                         if (c.reverse_ratio > 0.0f)
                           movement.TransmissionSetup.ReverseGearRatio = c.reverse_ratio;
                         if (c.reverse_max_rpm > 0.0f)
                           movement.TransmissionSetup.ReverseMaxRPM = c.reverse_max_rpm;
                       });
    RunFor(1.0);
    car.movement->SetUseAutoGears(false);
    car.movement->SetTargetGear(-1, true);
    car.movement->SetThrottleInput(-1.0f);
    const FVehicleTransmissionData& box = car.movement->TransmissionSetup;
    const double limit =
        box.ReverseMaxRPM * 2.0 * M_PI / 60.0 / (box.ReverseGearRatio * box.FinalRatio) * 18.0;
    double fastest = 0.0;
    bool rear_lifted = false;
    RunFor(c.seconds, [&] {
      fastest = std::max(fastest, -static_cast<double>(car.movement->GetForwardSpeed()));
      rear_lifted = rear_lifted || !car.movement->GetWheelStatus(2).bInContact;
      EXPECT_LE(car.movement->GetEngineRotationSpeed(), 1.02f * box.ReverseMaxRPM);
    });
    EXPECT_EQ(car.movement->GetCurrentGear(), -1);
    EXPECT_GT(fastest, 0.9 * limit);
    // A little over, as the chassis pitches back onto its rear wheels.
    EXPECT_LT(fastest, 1.06 * limit) << "limit " << limit << " cm/s";
    EXPECT_EQ(rear_lifted, c.reverse_ratio > 0.0f);
    if (c.reverse_ratio == 0.0f) {
      EXPECT_LT(box.ReverseMaxRPM, car.movement->EngineSetup.MaxRPM);
      EXPECT_GT(fastest, 800.0);
      EXPECT_LT(fastest, 1200.0);
    }
  }
}

TEST_F(WheeledVehicleTest, SteeringAtLowSpeedTurnsOnTheCircleOfTheWheelbaseAndSteerAngle) {
  struct Case {
    float steering;
  };
  for (const Case& c : {Case{0.5f}, Case{-0.5f}, Case{1.0f}}) {
    SCOPED_TRACE(c.steering);
    StartEngine();
    Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
    car.movement->SetSteeringInput(c.steering);
    // About 3 m/s, held by the throttle.
    const auto hold_speed = [&] {
      const float error = 300.0f - car.movement->GetForwardSpeed();
      car.movement->SetThrottleInput(std::clamp(error / 50.0f, 0.0f, 1.0f));
    };
    RunFor(6.0, hold_speed);
    double yaw_rate = 0.0;
    double speed = 0.0;
    double steer = 0.0;
    int samples = 0;
    RunFor(2.0, [&] {
      hold_speed();
      yaw_rate += car.chassis->GetPhysicsAngularVelocityInDegrees().Z / kDegreesPerRadian;
      speed += car.movement->GetForwardSpeed();
      steer += car.movement->GetWheelStatus(0).SteerAngle;
      ++samples;
    });
    yaw_rate /= samples;
    speed /= samples;
    steer /= samples;
    EXPECT_NEAR(speed, 300.0, 30.0);
    // The input's share of 40°, less by the steering curve's 0.3 per 40 km/h.
    const double speed_km_h = speed * 0.036;
    EXPECT_NEAR(steer, c.steering * 40.0 * (1.0 - 0.3 * speed_km_h / 40.0), 0.5);
    // Turning right (positive steering) turns the yaw up.
    EXPECT_GT(yaw_rate * c.steering, 0.0);
    // The rear axle turns on wheelbase / tan(steer); the body's centre of mass, 8 cm ahead of
    // the axles' middle, on a circle that much wider.
    const double radius = speed / std::abs(yaw_rate);
    const double rear_axle = 2.0 * kHalfWheelbase / std::tan(std::abs(steer) / kDegreesPerRadian);
    const double expected = std::hypot(rear_axle, kHalfWheelbase + 8.0);
    EXPECT_NEAR(radius / expected, 1.0, 0.15) << "radius " << radius << " cm";
  }
}

TEST_F(WheeledVehicleTest, DrivingIntoAWallStopsTheCarAndReportsTheHit) {
  // The Qalt wall's face is at y = 1450 cm.
  AActor* wall = world_->FindActorByName("Wall");
  ASSERT_NE(wall, nullptr);
  Car car = SpawnCar("Car", {0, 400, kSpawnZ}, 90);
  car.movement->SetThrottleInput(1.0f);
  RunFor(6.0);
  bool hit_wall = false;
  for (const AHitRecorder::Hit& hit : car.actor->hits) {
    if (hit.other == wall) {
      hit_wall = true;
      EXPECT_EQ(hit.my_comp, car.chassis);
      EXPECT_LT(hit.normal.Y, -0.9f);
    }
  }
  EXPECT_TRUE(hit_wall);
  // Against the wall, half the body's length short of its face.
  EXPECT_NEAR(car.Location().Y, 1450.0f - 225.0f, 10.0f);
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 20.0f);
}

TEST_F(WheeledVehicleTest, ResetBringsSpeedRpmAndGearToRest) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  car.movement->SetThrottleInput(1.0f);
  RunFor(4.0);
  ASSERT_GE(car.movement->GetCurrentGear(), 2);
  ASSERT_GT(car.movement->GetEngineRotationSpeed(), 1000.0f);

  // As the car's reset does it: stop the body, reset the movement, then simulate again.
  car.chassis->SetPhysicsLinearVelocity(FVector::ZeroVector());
  car.chassis->SetPhysicsAngularVelocityInDegrees(FVector::ZeroVector());
  car.chassis->SetSimulatePhysics(false);
  car.movement->Deactivate();
  car.movement->Activate(true);
  car.movement->SetThrottleInput(0.0f);
  car.movement->SetUseAutoGears(true);
  RunFor(kFrame);
  car.chassis->SetSimulatePhysics(true);
  RunFor(kFrame);
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 1.0f);
  EXPECT_EQ(car.movement->GetEngineRotationSpeed(), 0.0f);
  EXPECT_EQ(car.movement->GetCurrentGear(), 0);
  EXPECT_NEAR(car.movement->GetWheelStatus(0).RotationSpeed, 0.0f, 10.0f);

  // It drives off again from there, in first.
  car.movement->SetThrottleInput(1.0f);
  RunFor(0.5);
  EXPECT_EQ(car.movement->GetCurrentGear(), 1);
  EXPECT_GT(car.movement->GetForwardSpeed(), 100.0f);
}

TEST_F(WheeledVehicleTest, ManualGearsChangeAfterTheSwitchTimeUnlessImmediate) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  car.movement->SetUseAutoGears(false);
  RunFor(0.5);
  car.movement->SetTargetGear(2, false);
  RunFor(0.1);
  EXPECT_EQ(car.movement->GetTargetGear(), 2);
  EXPECT_EQ(car.movement->GetCurrentGear(), 0);
  RunFor(0.1);
  EXPECT_EQ(car.movement->GetCurrentGear(), 2);
  car.movement->SetTargetGear(-1, true);
  RunFor(kFrame);
  EXPECT_EQ(car.movement->GetCurrentGear(), -1);
  // Past the top of the box is the top gear.
  car.movement->SetTargetGear(99, true);
  RunFor(kFrame);
  EXPECT_EQ(car.movement->GetCurrentGear(), 5);
  // Without the automatic box, nothing shifts by itself.
  car.movement->SetTargetGear(1, true);
  car.movement->SetThrottleInput(1.0f);
  RunFor(3.0);
  EXPECT_EQ(car.movement->GetCurrentGear(), 1);
  EXPECT_LE(car.movement->GetEngineRotationSpeed(), 5700.0f);
}

TEST_F(WheeledVehicleTest, InputsAreHeldToTheirRangesAndNotANumberIsNoInput) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  car.movement->SetThrottleInput(std::nanf(""));
  car.movement->SetBrakeInput(std::nanf(""));
  car.movement->SetSteeringInput(5.0f);
  RunFor(1.0);
  EXPECT_NEAR(car.movement->GetWheelStatus(0).SteerAngle, 40.0f, 0.01f);
  EXPECT_EQ(car.movement->GetWheelStatus(2).SteerAngle, 0.0f);
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 1.0f);
  EXPECT_EQ(car.movement->GetCurrentGear(), 0);
  car.movement->SetSteeringInput(std::nanf(""));
  car.movement->SetThrottleInput(-7.0f);
  RunFor(1.0);
  EXPECT_EQ(car.movement->GetWheelStatus(1).SteerAngle, 0.0f);
  EXPECT_EQ(car.movement->GetCurrentGear(), -1);
  const FVector at = car.Location();
  EXPECT_TRUE(std::isfinite(at.X) && std::isfinite(at.Y) && std::isfinite(at.Z));
  EXPECT_LT(car.movement->GetForwardSpeed(), -50.0f);
}

TEST_F(WheeledVehicleTest, AFourWheelVehicleWithThreeWheelsRefusesToDrive) {
  std::vector<std::string> errors;
  const int sink = AddLogSink([&](const FLogLine& line) {
    if (line.verbosity == ELogVerbosity::Error)
      errors.push_back(line.text);
  });
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0, 3);
  car.movement->SetThrottleInput(1.0f);
  RunFor(2.0);
  RemoveLogSink(sink);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("needs 4 wheel set-ups, not 3"), std::string::npos) << errors[0];
  EXPECT_NEAR(car.movement->GetForwardSpeed(), 0.0f, 1.0f);
  EXPECT_NEAR(car.Location().X, kOpenX, 1.0f);
}

// The vehicle pawn's movement drives its mesh once the wheels are set up, which may come after
// play has begun.
TEST_F(WheeledVehicleTest, TheVehiclePawnDrivesItsMeshOnceItsWheelsAreSetUp) {
  FActorSpawnParameters params;
  params.Name = "Pawn";
  auto* pawn = Cast<AWheeledVehicle>(world_->SpawnActor(
      AWheeledVehicle::StaticClass(), FTransform(FVector(kOpenX, kOpenY, kSpawnZ)), params));
  ASSERT_NE(pawn, nullptr);
  EXPECT_EQ(pawn->GetRootComponent(), pawn->GetMesh());
  EXPECT_EQ(pawn->GetVehicleMovementComponent(), pawn->GetVehicleMovement());
  EXPECT_EQ(pawn->GetVehicleMovement()->UpdatedComponent, pawn->GetMesh());
  SetUpCar(*pawn, pawn->GetMesh(), pawn->GetVehicleMovement(), 4);
  pawn->GetVehicleMovement()->SetThrottleInput(1.0f);
  RunFor(2.0);
  EXPECT_GT(pawn->GetVehicleMovement()->GetForwardSpeed(), 300.0f);
  EXPECT_GT(pawn->GetActorLocation().X, kOpenX + 300.0f);
}

// The same inputs, frame by frame, in two fresh worlds.
TEST_F(WheeledVehicleTest, TheSameInputsGiveTheSameTrajectoryBitForBit) {
  const auto drive = [&] {
    StartEngine();
    Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
    int frame = 0;
    RunFor(6.0, [&] {
      const double t = frame++ * kFrame;
      car.movement->SetThrottleInput(t < 4.0 ? 1.0f : 0.0f);
      car.movement->SetSteeringInput(static_cast<float>(std::sin(t)));
      car.movement->SetBrakeInput(t >= 4.0 ? 0.6f : 0.0f);
    });
    return car.chassis->GetComponentTransform();
  };
  const FTransform first = drive();
  const FTransform second = drive();
  EXPECT_EQ(first.Translation, second.Translation);
  EXPECT_EQ(first.Rotation, second.Rotation);
  EXPECT_GT(first.Translation.X, kOpenX + 500.0f);
}

// Other threads read the outputs while the game thread drives. Each frame waits until every
// reader has made a whole read since the last one, so the readers read throughout the drive
// however the machine schedules them.
TEST_F(WheeledVehicleTest, OutputsReadFromOtherThreadsAreWholeAndInRange) {
  Car car = SpawnCar("Car", {kOpenX, kOpenY, kSpawnZ}, 0);
  constexpr int kReaders = 3;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<float> fastest{0.0f};
  std::atomic<int> reads[kReaders] = {};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        const float speed = car.movement->GetForwardSpeed();
        const float rpm = car.movement->GetEngineRotationSpeed();
        const int gear = car.movement->GetCurrentGear();
        const FWheelStatus wheel = car.movement->GetWheelStatus(3);
        if (!std::isfinite(speed) || rpm < 0.0f || rpm > 5700.0f || gear < -1 || gear > 5 ||
            !std::isfinite(wheel.RotationSpeed))
          bad.fetch_add(1);
        if (speed > fastest.load())
          fastest.store(speed);
        reads[r].fetch_add(1);
      }
    });
  }
  // A read under way when the frame ended may have begun before it: two more make one whole.
  const auto each_reader_reads_again = [&] {
    for (std::atomic<int>& count : reads) {
      const int before = count.load();
      while (count.load() < before + 2) std::this_thread::yield();
    }
  };
  car.movement->SetThrottleInput(1.0f);
  RunFor(3.0, each_reader_reads_again);
  each_reader_reads_again();
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(fastest.load(), 300.0f);
}

}  // namespace
}  // namespace engine
