// The car sim mode in the shipped Qalt world as the HUD makes it, and the car adapter's choice of
// controls with a scripted joystick: API, wheel, gamepad and keyboard, force feedback, record
// line, reset, and the mode's own pausing and stepping of time.

#include "Source/Vehicles/Car/sim_mode_car.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Vehicles/Car/car_input_bindings.h"
#include "Source/Vehicles/Car/car_pawn.h"
#include "Source/Vehicles/Car/car_pawn_sim_adapter.h"
#include "Source/tests/screen_texts.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"
#include "engine/framework/world.h"
#include "engine/input/player_input.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::screenTexts;

constexpr double kFrame = 0.02;

class CarModeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  // The Qalt world played with the given settings; the HUD makes the sim mode.
  void start(const std::string& extra_settings = "") {
    registerVonrelTypes();
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "Car", "EnableRpc": false)" +
        extra_settings + "}"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", kFrame));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = engine::Cast<ASimModeCar>(ASimModeBase::getSimMode());
    ASSERT_NE(sim_mode_, nullptr);
  }

  CarPawnSimAdapter* onlyCar() const {
    EXPECT_EQ(sim_mode_->getVehicleAdapters().size(), 1u);
    if (sim_mode_->getVehicleAdapters().empty())
      return nullptr;
    return dynamic_cast<CarPawnSimAdapter*>(sim_mode_->getVehicleAdapters().front().get());
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) engine_->Tick();
  }

  std::unique_ptr<engine::UEngine> engine_;
  ASimModeCar* sim_mode_ = nullptr;
};

// The level's car start, on its road, is the car's start and the NED origin.
TEST_F(CarModeTest, TheCarRestsAtThePlayerStartDrivesUnderApiControlAndResetsToItsStart) {
  start();
  CarPawnSimAdapter* car = onlyCar();
  ASSERT_NE(car, nullptr);
  EXPECT_EQ(car->getVehicleName(), "PhysXCar");
  // Its cameras hang on the mounts, named after the car; "fpv" is the driver's.
  struct Camera {
    const char* name;
    const char* actor;
  };
  for (const Camera& c :
       {Camera{"", "PhysXCar_camera_front_center"}, Camera{"1", "PhysXCar_camera_front_right"},
        Camera{"front_left", "PhysXCar_camera_front_left"}, Camera{"fpv", "PhysXCar_camera_driver"},
        Camera{"3", "PhysXCar_camera_driver"},
        Camera{"back_center", "PhysXCar_camera_back_center"}}) {
    SCOPED_TRACE(c.name);
    APIPCamera* camera = car->getCamera(c.name);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetName(), c.actor);
  }
  EXPECT_EQ(car->getCamera("bottom_center"), nullptr);
  // The settings leave the engine sound off.
  EXPECT_FALSE(engine::Cast<ACarPawn>(car->getPawn())->getEngineSound()->IsPlaying());
  // Looking backwards.
  EXPECT_NEAR(std::fabs(car->getCamera("4")->GetActorRotation().Yaw), 180, 0.1);
  CarVehicleApi* api = car->getCarApi();
  ASSERT_NE(api, nullptr);
  frames(100);
  const Pose3D rest = car->getPose();
  EXPECT_NEAR(rest.position.x(), 0, 0.05);
  EXPECT_NEAR(rest.position.y(), 0, 0.05);
  EXPECT_NEAR(api->getCarState().speed, 0, 0.05);

  // Without API control the person's keys drive, and the API reports them.
  engine::UPlayerInput& keys = engine_->GetWorld()->GetFirstPlayerController()->GetPlayerInput();
  keys.InjectKeyPressed("Up");
  frames(15);
  EXPECT_FLOAT_EQ(api->getCarControls().throttle, 1);
  const Pose3D keyed = car->getPose();
  EXPECT_GT(keyed.position.x(), rest.position.x() + 0.1f);

  // API control overrides the keys: reverse held, the client's record drives on forwards (down
  // the open road ahead of the car start).
  keys.InjectKeyReleased("Up");
  keys.InjectKeyPressed("Down");
  api->enableApiControl(true);
  CarControls drive;
  drive.throttle = 0.3f;
  drive.steering = 0.1f;
  api->setCarControls(drive);
  frames(25);
  EXPECT_FLOAT_EQ(api->getCarControls().throttle, 0.3f);
  EXPECT_FLOAT_EQ(car->getCurrentControls().steering, 0.1f);
  EXPECT_FALSE(car->getCurrentControls().is_manual_gear);
  EXPECT_GT(car->getPose().position.x(), keyed.position.x() + 0.5f);
  const CarState moving = api->getCarState();
  EXPECT_GT(moving.speed, 1);
  EXPECT_GT(moving.rpm, 0);
  EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr("Control Mode: API")));

  // The record line carries the driven controls and the state after the base columns.
  const std::string header = car->getRecordFileLine(true);
  const std::string car_columns = "Throttle\tSteering\tBrake\tGear\tHandbrake\tRPM\tSpeed\t";
  ASSERT_GT(header.size(), car_columns.size());
  EXPECT_EQ(header.substr(header.size() - car_columns.size()), car_columns);
  std::vector<std::string> fields;
  std::istringstream line(car->getRecordFileLine(false));
  for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
  ASSERT_GE(fields.size(), 16u);
  EXPECT_EQ(fields[0], "PhysXCar");
  EXPECT_FLOAT_EQ(std::stof(fields[9]), 0.3f);
  EXPECT_GT(std::stof(fields[15]), 1);

  sim_mode_->reset();
  frames(20);
  const Pose3D after = car->getPose();
  EXPECT_NEAR(after.position.x(), rest.position.x(), 0.05);
  EXPECT_NEAR(after.position.y(), rest.position.y(), 0.05);
  const CarState still = api->getCarState();
  EXPECT_NEAR(still.speed, 0, 0.05);
  EXPECT_EQ(still.rpm, 0);
  EXPECT_EQ(api->getCarControls().throttle, 0);
  keys.InjectKeyReleased("Down");
}

TEST_F(CarModeTest, HoldingDownFromRestDrivesBackwards) {
  start(R"(, "EngineSound": true)");
  CarPawnSimAdapter* car = onlyCar();
  ASSERT_NE(car, nullptr);
  frames(100);
  const float rest_x = car->getPose().position.x();
  engine::UPlayerInput& keys = engine_->GetWorld()->GetFirstPlayerController()->GetPlayerInput();
  keys.InjectKeyPressed("Down");
  frames(100);
  const CarState state = car->getCarApi()->getCarState();
  EXPECT_LT(state.speed, -0.5f);
  EXPECT_EQ(state.gear, -1);
  EXPECT_LT(car->getPose().position.x(), rest_x - 0.5f);
  // The player drives this car: the texts inside it show the gear too, reverse in red.
  auto* pawn = engine::Cast<ACarPawn>(car->getPawn());
  EXPECT_EQ(pawn->getGearDisplayString(), "R");
  EXPECT_EQ(pawn->getInCarGearText()->Text, "R");
  EXPECT_EQ(pawn->getInCarGearText()->TextRenderColor, engine::FColor(255, 0, 0));
  EXPECT_EQ(pawn->getInCarSpeedText()->Text, pawn->getSpeedDisplayString());
  // The engine sound plays, pitched by the engine's speed.
  ASSERT_TRUE(pawn->getEngineSound()->IsPlaying());
  ASSERT_GT(state.rpm, 0);
  EXPECT_NEAR(pawn->getEngineSound()->GetFloatParameter("RPM"), 2500 / 5700.0 * state.rpm,
              1e-3 * state.rpm);
}

TEST_F(CarModeTest, TimedAndCountedRunsPauseInTheTickThatReachesThem) {
  start(R"(, "ClockType": "SteppableClock", "ClockSpeed": 2)");
  EXPECT_FLOAT_EQ(sim_mode_->GetWorld()->GetWorldSettings()->TimeDilation, 2);
  EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr("Clock Speed: 2.000000")));
  EXPECT_FALSE(sim_mode_->isPaused());

  // Each unpaused tick moves the clock by the frame's dilated time.
  const TimePointNs before = getGlobalClock()->nowNanos();
  frames(10);
  EXPECT_NEAR(static_cast<double>(getGlobalClock()->nowNanos() - before) * 1e-9, 10 * kFrame * 2,
              1e-6);

  // A timed run lasts the simulated time asked, within one frame, whatever the clock speed: at
  // speed 2 a frame is 0.04 s of simulated time.
  sim_mode_->pause(true);
  for (double seconds : {0.5, 0.01, 0.0}) {
    SCOPED_TRACE(seconds);
    sim_mode_->continueForTime(seconds);
    EXPECT_FALSE(sim_mode_->isPaused());
    const TimePointNs run_start = getGlobalClock()->nowNanos();
    int ran = 0;
    while (!sim_mode_->isPaused() && ran < 1000) {
      engine_->Tick();
      ++ran;
    }
    const double ran_s = static_cast<double>(getGlobalClock()->nowNanos() - run_start) * 1e-9;
    EXPECT_GE(ran_s, seconds - 1e-6);
    EXPECT_LE(ran_s, seconds + kFrame * 2 + 1e-6);
    EXPECT_EQ(ran, std::max(1, static_cast<int>(std::ceil(seconds / (kFrame * 2) - 1e-6))));
  }
  const TimePointNs paused_at = getGlobalClock()->nowNanos();
  frames(5);
  EXPECT_EQ(getGlobalClock()->nowNanos(), paused_at);

  // A bad time is refused and changes nothing.
  for (double seconds : {-1.0, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(seconds);
    EXPECT_THAT(
        [&] {
          sim_mode_->continueForTime(seconds);
        },
        ::testing::ThrowsMessage<std::invalid_argument>(
            HasSubstr("seconds must be finite and not negative")));
    EXPECT_TRUE(sim_mode_->isPaused());
  }
  frames(5);
  EXPECT_EQ(getGlobalClock()->nowNanos(), paused_at);

  // A counted run.
  sim_mode_->continueForFrames(3);
  int ran = 0;
  while (!sim_mode_->isPaused() && ran < 1000) {
    engine_->Tick();
    ++ran;
  }
  // Three whole frames; the fourth's tick sees the counter at the target and pauses.
  EXPECT_EQ(ran, 4);
  // The largest count runs on, rather than wrapping to a target already passed.
  sim_mode_->continueForFrames(std::numeric_limits<uint32_t>::max());
  frames(30);
  EXPECT_FALSE(sim_mode_->isPaused());
  sim_mode_->pause(true);

  // A pause ends a run that is still going: running again, it never pauses by itself.
  for (bool timed : {true, false}) {
    SCOPED_TRACE(timed ? "timed" : "counted");
    if (timed)
      sim_mode_->continueForTime(0.1);
    else
      sim_mode_->continueForFrames(5);
    frames(1);
    sim_mode_->pause(true);
    sim_mode_->pause(false);
    frames(30);
    EXPECT_FALSE(sim_mode_->isPaused());
  }
}

TEST_F(CarModeTest, ACarsDistanceSensorsSeeTheCubeAhead) {
  // On a stepped clock the sensors' rates follow the frames, not the wall clock.
  // At the level's player start, 20 m east of the car start on the road, facing the Cube.
  start(R"(, "ClockType": "SteppableClock", "Vehicles": {"Car": {"VehicleType": "PhysXCar",
      "X": 0, "Y": 20, "Z": 0,
      "Sensors": {"back": {"SensorType": 5, "Enabled": true, "X": 0, "Z": -0.5},
                  "front": {"SensorType": 5, "Enabled": true, "X": 4, "Z": -0.5}}}})");
  CarPawnSimAdapter* car = onlyCar();
  ASSERT_NE(car, nullptr);
  // Settled on its wheels, then averaged over distinct readings against their noise. The Cube's
  // face stands 9 m ahead: untraced, both would read their 40 m range.
  frames(200);
  double sums[2] = {0, 0};
  int samples[2] = {0, 0};
  TimePointNs stamps[2] = {0, 0};
  const char* names[2] = {"back", "front"};
  for (int frame = 0; frame < 5000 && (samples[0] < 100 || samples[1] < 100); ++frame) {
    engine_->Tick();
    for (int i = 0; i < 2; ++i) {
      const DistanceSensorData range = car->getCarApi()->getDistanceSensorData(names[i]);
      if (range.time_stamp != stamps[i]) {
        stamps[i] = range.time_stamp;
        sums[i] += range.distance;
        ++samples[i];
      }
    }
  }
  ASSERT_GE(samples[0], 100);
  ASSERT_GE(samples[1], 100);
  const double back = sums[0] / samples[0];
  const double front = sums[1] / samples[1];
  EXPECT_NEAR(front, 5, 0.15);
  EXPECT_NEAR(back - front, 4, 0.15);
}

// A car's default sensors hold no IMU, which every line to ArduPilot carries.
TEST_F(CarModeTest, AnArduRoverWithoutAnImuIsRefusedByName) {
  start(R"(, "Vehicles": {"Rover": {"VehicleType": "ArduRover"}})");
  EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr("Error at startup: ")));
  EXPECT_THAT(screenTexts(*engine_), Contains(HasSubstr("ArduRover vehicle \"Rover\" has no IMU")));
}

// Answers every index with the reading the test sets and keeps the forces it is sent.
class ScriptedJoystick : public JoystickReader {
 public:
  struct Script {
    JoystickState reading;
    std::vector<int> force_indices;
    float centering = NAN;
    float rumble = NAN;
  };
  explicit ScriptedJoystick(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void getJoystickState(int, JoystickState& state) override { state = script_->reading; }
  void setCenteringForce(int index, float strength) override {
    script_->force_indices.push_back(index);
    script_->centering = strength;
  }
  void setRumble(int index, float strength) override {
    script_->force_indices.push_back(index);
    script_->rumble = strength;
  }

 private:
  std::shared_ptr<Script> script_;
};

constexpr char kCar[] = "TestCar";

// A car pawn on the Qalt ground with its adapter made by hand, so its joystick can be scripted.
class CarAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    // The HUD's sim mode brings no car of its own.
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", kFrame));
    ASSERT_TRUE(engine_->Start());
    engine::FActorSpawnParameters params;
    params.Name = kCar;
    pawn_ = engine::Cast<ACarPawn>(engine_->GetWorld()->SpawnActor(
        ACarPawn::StaticClass(),
        engine::FTransform(engine::FRotator(0, 0, 0), engine::FVector(-15000, -3000, 100)),
        params));
    ASSERT_NE(pawn_, nullptr);
    vehicle_ = new VehicleSettings(kCar, "physxcar");
    vehicle_->rc.remote_control_id = 2;
    getSettings().vehicles[kCar].reset(vehicle_);
    script_ = std::make_shared<ScriptedJoystick::Script>();
    script_->reading.is_initialized = true;
    script_->reading.is_valid = true;
  }

  void TearDown() override {
    adapter_.reset();
    getSettings().vehicles.erase(kCar);
    engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  void makeAdapter() {
    PawnSimAdapterParams params;
    params.pawn = pawn_;
    params.pawn_events = &pawn_->getPawnEvents();
    params.vehicle_name = kCar;
    adapter_ =
        std::make_unique<CarPawnSimAdapter>(params, std::make_unique<ScriptedJoystick>(script_));
    adapter_->initialize();
    adapter_->reset();
  }

  void frames(int count) {
    for (int i = 0; i < count; ++i) engine_->Tick();
  }

  std::string controlMode() const {
    for (const std::string& text : screenTexts(*engine_)) {
      if (text.rfind("Control Mode: ", 0) == 0)
        return text.substr(14);
    }
    return "";
  }

  std::unique_ptr<engine::UEngine> engine_;
  ACarPawn* pawn_ = nullptr;
  VehicleSettings* vehicle_ = nullptr;
  std::shared_ptr<ScriptedJoystick::Script> script_;
  std::unique_ptr<CarPawnSimAdapter> adapter_;
};

TEST_F(CarAdapterTest, WheelAndGamepadReadingsBecomeControlsAndButtonsPickTheGear) {
  struct Case {
    const char* name;
    const char* device;
    float left_x, left_y, right_x, right_z;
    uint16_t buttons;
    float steering, throttle, brake;
    bool handbrake, is_manual_gear;
    int manual_gear;
  };
  // RC throttle = (left_y + 1) / 2, yaw = left_x, roll = right_x.
  const Case cases[] = {
      {"wheel", "VID_044F&PID_B65D", 0.5f, -0.2f, 0, -0.6f, 1u << 5, 0.5f, 0.8f, 0.4f, true, false,
       0},
      {"gamepad reverse", "VID_045E&PID_028E", 0, 0.5f, -0.4f, 0.2f, 1u << 1, 0.625f, 0.7f, 0.8f,
       false, true, -1},
      {"gamepad reverse, other button", "VID_045E&PID_028E", 0, 0, 0, 0, (1u << 8) | (1u << 6), 0,
       0.5f, 1, true, true, -1},
      // Reverse wins over the return to automatic when both are held.
      {"both held", "VID_045E&PID_028E", 0, 0, 0, 0, 0x3, 0, 0.5f, 1, false, true, -1},
      {"back to automatic", "VID_045E&PID_028E", 0, 0, 0, 0, 1u << 9, 0, 0.5f, 1, false, false, 0},
  };
  makeAdapter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_->reading.pid_vid = c.device;
    script_->reading.left_x = c.left_x;
    script_->reading.left_y = c.left_y;
    script_->reading.right_x = c.right_x;
    script_->reading.right_z = c.right_z;
    script_->reading.buttons = c.buttons;
    frames(1);
    const CarControls controls = adapter_->getCurrentControls();
    EXPECT_NEAR(controls.steering, c.steering, 1e-6);
    EXPECT_NEAR(controls.throttle, c.throttle, 1e-6);
    EXPECT_NEAR(controls.brake, c.brake, 1e-6);
    EXPECT_EQ(controls.handbrake, c.handbrake);
    EXPECT_EQ(controls.is_manual_gear, c.is_manual_gear);
    EXPECT_EQ(controls.manual_gear, c.manual_gear);
    EXPECT_TRUE(controls.gear_immediate);
    EXPECT_EQ(controlMode(), "Wheel/Joystick");
    // The person's controls are what the API reports.
    EXPECT_FLOAT_EQ(adapter_->getCarApi()->getCarControls().throttle, c.throttle);
  }
  // No player drives this car: nothing shows inside it.
  EXPECT_TRUE(pawn_->getInCarSpeedText()->Text.empty());
}

TEST_F(CarAdapterTest, TheWheelPullsAgainstTheSteeringAsTheCarGainsSpeed) {
  script_->reading.pid_vid = "VID_044F&PID_B65D";
  script_->reading.left_x = 0.9f;  // steering hard right
  script_->reading.right_z = -1;   // full throttle
  script_->reading.left_y = -1;    // brake pedal up
  makeAdapter();
  frames(60);
  const CarState state = adapter_->getCarApi()->getCarState();
  ASSERT_GT(std::fabs(state.speed), 1);
  const float pull = 0.9f * 0.33333334f;
  const float centering = pull - pull / (std::fabs(state.speed * 0.008333334f) + 1);
  EXPECT_NEAR(script_->centering, centering, 1e-5);
  EXPECT_GT(script_->centering, 0);
  EXPECT_NEAR(script_->rumble, state.rpm / state.maxrpm * 0.33333334f + 0.66f, 1e-5);
  for (int index : script_->force_indices) EXPECT_EQ(index, 2);

  // A gamepad gets no force feedback.
  script_->force_indices.clear();
  script_->reading.pid_vid = "VID_045E&PID_028E";
  frames(2);
  EXPECT_TRUE(script_->force_indices.empty());
}

TEST_F(CarAdapterTest, AnInvalidDeviceFreezesTheControlsAndApiControlOverridesTheDevice) {
  script_->reading.pid_vid = "VID_045E&PID_028E";
  script_->reading.right_x = -1;  // throttle 1
  makeAdapter();
  frames(1);
  const CarControls driven = adapter_->getCurrentControls();
  EXPECT_FLOAT_EQ(driven.throttle, 1);

  script_->reading.is_valid = false;
  script_->reading.right_x = 1;
  frames(3);
  EXPECT_EQ(controlMode(), "[INVALID] Wheel/Joystick");
  EXPECT_FLOAT_EQ(adapter_->getCurrentControls().throttle, 1);

  // Under API control the client's controls drive, whatever the device reads.
  CarVehicleApi* api = adapter_->getCarApi();
  api->enableApiControl(true);
  CarControls brake;
  brake.brake = 1;
  api->setCarControls(brake);
  frames(1);
  EXPECT_EQ(controlMode(), "API");
  EXPECT_FLOAT_EQ(adapter_->getCurrentControls().brake, 1);
  EXPECT_FLOAT_EQ(adapter_->getCurrentControls().throttle, 0);

  // Handing control back: the device, valid again, drives (roll 1 is throttle 0).
  script_->reading.is_valid = true;
  api->enableApiControl(false);
  frames(1);
  EXPECT_EQ(controlMode(), "Wheel/Joystick");
  EXPECT_FLOAT_EQ(adapter_->getCurrentControls().throttle, 0);
  EXPECT_FLOAT_EQ(adapter_->getCurrentControls().brake, 1);
}

TEST_F(CarAdapterTest, TheThrottleSignPicksReverseOrForwardGearOnlyWhenItChanges) {
  struct Step {
    float throttle;
    bool is_manual_gear;
    int manual_gear;
  };
  // Exactly 0 counts as forward; a first positive throttle leaves the initial record alone.
  const Step steps[] = {{1, false, 0}, {-1, true, -1},   {-0.5f, true, -1},
                        {0, false, 0}, {0.5f, false, 0}, {-0.1f, true, -1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.throttle);
    pawn_->setThrottleInput(step.throttle);
    const CarControls& keys = pawn_->getKeyBoardControls();
    EXPECT_EQ(keys.throttle, step.throttle);
    EXPECT_EQ(keys.is_manual_gear, step.is_manual_gear);
    EXPECT_EQ(keys.manual_gear, step.manual_gear);
    EXPECT_TRUE(keys.gear_immediate);
  }
}

TEST_F(CarAdapterTest, TheKeysDriveTheKeyboardControlsAndOutliveTheCar) {
  bindCarInputs(*pawn_);
  engine::UPlayerInput& keys = engine_->GetWorld()->GetFirstPlayerController()->GetPlayerInput();
  keys.InjectKeyPressed("Left");
  keys.InjectKeyPressed("SpaceBar");
  keys.InjectKeyPressed("End");
  keys.InjectAxis("Gamepad_RightTriggerAxis", 0.5f);
  frames(1);
  const CarControls& controls = pawn_->getKeyBoardControls();
  EXPECT_FLOAT_EQ(controls.steering, -0.5f);
  EXPECT_FLOAT_EQ(controls.brake, 1);
  EXPECT_FLOAT_EQ(controls.throttle, 0.5f);
  EXPECT_TRUE(controls.handbrake);
  keys.InjectKeyReleased("End");
  keys.InjectKeyReleased("Left");
  frames(1);
  EXPECT_FALSE(controls.handbrake);
  EXPECT_FLOAT_EQ(controls.steering, 0);

  // Bound keys pressed after the car is gone reach nothing.
  pawn_->Destroy();
  pawn_ = nullptr;
  keys.InjectKeyPressed("Up");
  keys.InjectKeyPressed("End");
  frames(3);
}

}  // namespace
}  // namespace qalt
