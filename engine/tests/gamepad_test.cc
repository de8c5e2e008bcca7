#include "engine/input/gamepad.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input.h>

#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/input/evdev_joystick_driver.h"
#include "engine/input/input_component.h"
#include "engine/input/player_input.h"
#include "engine/input/scripted_joystick_driver.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

using Control = FScriptedJoystick::Control;

// Controls by their event-interface codes, as the platform's driver lists them.
Control axis(EJoystickObject kind, unsigned code, int32_t min, int32_t max) {
  return {{kind, static_cast<int>(code)}, min, max};
}
Control button(unsigned code) {
  return {{EJoystickObject::Button, static_cast<int>(code)}, 0, 1};
}

const unsigned kPadButtons[] = {BTN_SOUTH, BTN_EAST,   BTN_NORTH, BTN_WEST,   BTN_TL,
                                BTN_TR,    BTN_SELECT, BTN_START, BTN_THUMBL, BTN_THUMBR};

// A pad as the usual drivers report one: sticks on x, y and the x and y rotations, analogue
// triggers on z and the z rotation, a d-pad hat, and the buttons of the gamepad layout.
std::shared_ptr<FScriptedJoystick> usualPad() {
  auto pad = std::make_shared<FScriptedJoystick>();
  pad->instance = {"event3", "VID_045E&PID_028E"};
  pad->controls = {axis(EJoystickObject::XAxis, ABS_X, -32768, 32767),
                   axis(EJoystickObject::YAxis, ABS_Y, -32768, 32767),
                   axis(EJoystickObject::ZAxis, ABS_Z, 0, 255),
                   axis(EJoystickObject::RxAxis, ABS_RX, -32768, 32767),
                   axis(EJoystickObject::RyAxis, ABS_RY, -32768, 32767),
                   axis(EJoystickObject::RzAxis, ABS_RZ, 0, 255),
                   {{EJoystickObject::PointOfView, ABS_HAT0X}}};
  for (unsigned code : kPadButtons) pad->controls.push_back(button(code));
  return pad;
}

std::unique_ptr<FGamepad> open(const std::shared_ptr<FScriptedJoystick>& pad) {
  FScriptedJoystickDriver driver({}, {pad});
  return OpenGamepad(driver);
}

TEST(Gamepad, SticksTriggersButtonsAndTheDPadBecomeTheEnginesGamepadKeys) {
  auto pad = usualPad();
  std::unique_ptr<FGamepad> gamepad = open(pad);
  ASSERT_NE(gamepad, nullptr);
  UPlayerInput input;
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, int32_t>> values;  // device values by code
    std::vector<std::pair<std::string, float>> expected;
  };
  const Case cases[] = {
      {"at rest",
       {},
       {{"Gamepad_LeftX", 0},
        {"Gamepad_LeftY", 0},
        {"Gamepad_RightX", 0},
        {"Gamepad_RightY", 0},
        {"Gamepad_LeftTriggerAxis", 0},
        {"Gamepad_RightTriggerAxis", 0},
        {"Gamepad_FaceButton_Bottom", 0},
        {"Gamepad_RightTrigger", 0},
        {"Gamepad_DPad_Up", 0}}},
      // Up is negative on the device and positive for the engine.
      {"left stick full right and up",
       {{ABS_X, 32767}, {ABS_Y, -32768}},
       {{"Gamepad_LeftX", 1}, {"Gamepad_LeftY", 1}}},
      // Inside the dead zone a drifting stick reads 0; beyond it the rest of the range is spread.
      {"left stick a fifth left", {{ABS_X, -6553}}, {{"Gamepad_LeftX", 0}}},
      {"left stick half right", {{ABS_X, 16384}}, {{"Gamepad_LeftX", (0.5f - 0.25f) / 0.75f}}},
      {"right stick left and down",
       {{ABS_RX, -32768}, {ABS_RY, 32767}},
       {{"Gamepad_RightX", -1}, {"Gamepad_RightY", -1}}},
      // An analogue trigger's key is down past an eighth of its travel.
      {"triggers pulled",
       {{ABS_Z, 128}, {ABS_RZ, 255}},
       {{"Gamepad_LeftTriggerAxis", 128.0f / 255},
        {"Gamepad_RightTriggerAxis", 1},
        {"Gamepad_LeftTrigger", 1},
        {"Gamepad_RightTrigger", 1}}},
      {"triggers touched",
       {{ABS_Z, 20}, {ABS_RZ, 40}},
       {{"Gamepad_LeftTriggerAxis", 20.0f / 255},
        {"Gamepad_LeftTrigger", 0},
        {"Gamepad_RightTrigger", 1}}},
      {"face buttons",
       {{BTN_SOUTH, 1}, {BTN_WEST, 1}},
       {{"Gamepad_FaceButton_Bottom", 1},
        {"Gamepad_FaceButton_Left", 1},
        {"Gamepad_FaceButton_Right", 0},
        {"Gamepad_FaceButton_Top", 0}}},
      {"the other buttons",
       {{BTN_EAST, 1},
        {BTN_NORTH, 1},
        {BTN_TL, 1},
        {BTN_TR, 1},
        {BTN_SELECT, 1},
        {BTN_START, 1},
        {BTN_THUMBL, 1},
        {BTN_THUMBR, 1}},
       {{"Gamepad_FaceButton_Right", 1},
        {"Gamepad_FaceButton_Top", 1},
        {"Gamepad_LeftShoulder", 1},
        {"Gamepad_RightShoulder", 1},
        {"Gamepad_Special_Left", 1},
        {"Gamepad_Special_Right", 1},
        {"Gamepad_LeftThumbstick", 1},
        {"Gamepad_RightThumbstick", 1},
        {"Gamepad_FaceButton_Bottom", 0}}},
      // A diagonal counts for both of its directions.
      {"d-pad up and right",
       {{ABS_HAT0X, 4500}},
       {{"Gamepad_DPad_Up", 1},
        {"Gamepad_DPad_Right", 1},
        {"Gamepad_DPad_Down", 0},
        {"Gamepad_DPad_Left", 0}}},
      {"d-pad down",
       {{ABS_HAT0X, 18000}},
       {{"Gamepad_DPad_Up", 0}, {"Gamepad_DPad_Down", 1}, {"Gamepad_DPad_Right", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pad->values.clear();
    for (const auto& [code, value] : c.values) pad->values[static_cast<int>(code)] = value;
    gamepad->Pump(&input);
    for (const auto& [key, value] : c.expected)
      EXPECT_NEAR(input.GetKeyValue(key), value, 1e-3) << key;
  }
}

TEST(Gamepad, OtherLayoutsFindTheirSticksAndTriggers) {
  // A pad without rotation axes has its right stick on z and the z rotation, and digital
  // triggers; another has its triggers on the brake and gas sliders.
  auto plain = std::make_shared<FScriptedJoystick>();
  plain->instance = {"event1", "VID_0079&PID_0006"};
  plain->controls = {axis(EJoystickObject::XAxis, ABS_X, 0, 255),
                     axis(EJoystickObject::YAxis, ABS_Y, 0, 255),
                     axis(EJoystickObject::ZAxis, ABS_Z, 0, 255),
                     axis(EJoystickObject::RzAxis, ABS_RZ, 0, 255),
                     button(BTN_SOUTH),
                     button(BTN_TL2),
                     button(BTN_TR2)};
  plain->values = {{ABS_X, 128}, {ABS_Y, 128}, {ABS_Z, 255}, {ABS_RZ, 0}, {BTN_TR2, 1}};
  auto sliders = usualPad();
  sliders->controls.erase(sliders->controls.begin() + 5);  // no z rotation
  sliders->controls.erase(sliders->controls.begin() + 2);  // no z
  sliders->controls.push_back(axis(EJoystickObject::Slider, ABS_GAS, 0, 1023));
  sliders->controls.push_back(axis(EJoystickObject::Slider, ABS_BRAKE, 0, 1023));
  sliders->values = {{ABS_GAS, 1023}, {ABS_BRAKE, 0}};
  struct Case {
    const char* name;
    std::shared_ptr<FScriptedJoystick> pad;
    std::vector<std::pair<std::string, float>> expected;
  };
  const Case cases[] = {
      {"no rotation axes",
       plain,
       {{"Gamepad_LeftX", 0},
        {"Gamepad_RightX", 1},
        {"Gamepad_RightY", 1},
        {"Gamepad_LeftTriggerAxis", 0},
        {"Gamepad_RightTriggerAxis", 1},
        {"Gamepad_RightTrigger", 1},
        {"Gamepad_LeftTrigger", 0}}},
      {"triggers on the sliders",
       sliders,
       {{"Gamepad_RightTriggerAxis", 1},
        {"Gamepad_LeftTriggerAxis", 0},
        {"Gamepad_RightTrigger", 1},
        {"Gamepad_LeftTrigger", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FGamepad> gamepad = open(c.pad);
    ASSERT_NE(gamepad, nullptr);
    UPlayerInput input;
    gamepad->Pump(&input);
    for (const auto& [key, value] : c.expected)
      EXPECT_NEAR(input.GetKeyValue(key), value, 1e-3) << key;
  }
}

TEST(Gamepad, ALostPadLetsGoOfEverythingAndIsTakenUpAgainWhenItAnswers) {
  auto pad = usualPad();
  std::unique_ptr<FGamepad> gamepad = open(pad);
  ASSERT_NE(gamepad, nullptr);
  UPlayerInput input;
  pad->values = {{ABS_RZ, 255}, {ABS_X, 32767}, {BTN_SOUTH, 1}};
  gamepad->Pump(&input);
  EXPECT_EQ(input.GetKeyValue("Gamepad_RightTriggerAxis"), 1.0f);
  EXPECT_TRUE(input.IsPressed("Gamepad_FaceButton_Bottom"));

  pad->lost = true;
  const int acquires = pad->acquires;
  gamepad->Pump(&input);
  EXPECT_EQ(input.GetKeyValue("Gamepad_RightTriggerAxis"), 0.0f);
  EXPECT_EQ(input.GetKeyValue("Gamepad_LeftX"), 0.0f);
  EXPECT_FALSE(input.IsPressed("Gamepad_FaceButton_Bottom"));
  gamepad->Pump(&input);
  EXPECT_GT(pad->acquires, acquires);
  EXPECT_EQ(input.GetKeyValue("Gamepad_RightTriggerAxis"), 0.0f);

  pad->lost = false;
  gamepad->Pump(&input);
  EXPECT_EQ(input.GetKeyValue("Gamepad_RightTriggerAxis"), 1.0f);
  EXPECT_TRUE(input.IsPressed("Gamepad_FaceButton_Bottom"));
}

TEST(Gamepad, TheFirstControllerWithTheGamepadButtonsIsOpened) {
  // A flight stick (trigger and thumb buttons) comes first and is left alone.
  auto stick = std::make_shared<FScriptedJoystick>();
  stick->instance = {"event0", "VID_044F&PID_B10A"};
  stick->controls = {axis(EJoystickObject::XAxis, ABS_X, 0, 1023),
                     axis(EJoystickObject::YAxis, ABS_Y, 0, 1023), button(BTN_TRIGGER),
                     button(BTN_THUMB)};
  stick->values = {{ABS_X, 1023}};
  auto pad = usualPad();
  pad->values = {{ABS_X, -32768}};
  FScriptedJoystickDriver both({}, {stick, pad});
  std::unique_ptr<FGamepad> gamepad = OpenGamepad(both);
  ASSERT_NE(gamepad, nullptr);
  UPlayerInput input;
  gamepad->Pump(&input);
  EXPECT_EQ(input.GetKeyValue("Gamepad_LeftX"), -1.0f);

  FScriptedJoystickDriver stick_only({}, {stick});
  EXPECT_EQ(OpenGamepad(stick_only), nullptr);
  FScriptedJoystickDriver none({}, {});
  EXPECT_EQ(OpenGamepad(none), nullptr);
  pad->fail_create = true;
  FScriptedJoystickDriver refused({}, {pad});
  EXPECT_EQ(OpenGamepad(refused), nullptr);
}

// The engine reads the gamepad every frame into the first player's input, so its axes drive
// bindings as keys do; a frame with no player drops what it read.
TEST(Gamepad, TheEngineFeedsItToTheFirstPlayersBindings) {
  testing::TempContent content;
  content.Write("assets.json", testing::kBasicAssets);
  content.Write("Maps/Empty.json", testing::kEmptyLevel);
  UEngine engine(testing::TestEngineConfig(content.Root()));
  auto pad = usualPad();
  engine.SetGamepad(open(pad));
  ASSERT_TRUE(engine.Start());
  APlayerController* player = engine.GetWorld()->GetFirstPlayerController();
  ASSERT_NE(player, nullptr);
  player->GetPlayerInput().AddAxisMapping({"MoveForward", "Gamepad_RightTriggerAxis", 1.0f});
  player->GetPlayerInput().AddAxisMapping({"MoveRight", "Gamepad_LeftX", 1.0f});
  std::vector<float> forward, right;
  player->InputComponent->BindAxis("MoveForward", [&](float v) {
    forward.push_back(v);
  });
  player->InputComponent->BindAxis("MoveRight", [&](float v) {
    right.push_back(v);
  });
  pad->values = {{ABS_RZ, 255}, {ABS_X, -32768}};
  engine.Tick();
  pad->values = {{ABS_RZ, 0}};
  engine.Tick();
  EXPECT_THAT(forward, ElementsAre(1.0f, 0.0f));
  EXPECT_THAT(right, ElementsAre(-1.0f, 0.0f));
  engine.Shutdown();
}

// Reading a node at the end of its data (a device that went away) fails at once instead of
// reading on without end, so a pad read through it counts as pulled out.
TEST(EvdevJoystickDriver, ANodeWhoseDataEndsIsADeviceGone) {
  char path[] = "/tmp/qalt_evdev_node_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  FEvdevJoystickDriver driver;
  std::unique_ptr<IJoystickDevice> device;
  ASSERT_EQ(driver.CreateDevice(path, device), kJoystickOk);
  EXPECT_LT(device->Poll(), 0);
  FJoystickRawState state;
  EXPECT_LT(device->GetState(state), 0);
  std::remove(path);
  EXPECT_LT(device->Acquire(), 0);
}

}  // namespace
}  // namespace engine
