// The adapters' joystick front end over scripted controllers: which indices open a device and
// when, the stick values and buttons of a reading, and force feedback by index.

#include "Source/Input/joystick_front_end.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/input/scripted_joystick_driver.h"

namespace qalt {
namespace {

using engine::EJoystickEffect;
using engine::EJoystickObject;
using engine::FScriptedJoystick;

// A gamepad whose x and y axes span -32768 … 32767, with two sliders, a hat and four buttons.
std::shared_ptr<FScriptedJoystick> makePad(const std::string& id, const std::string& vendor) {
  auto pad = std::make_shared<FScriptedJoystick>();
  pad->instance = {id, vendor};
  pad->controls = {
      {{EJoystickObject::XAxis, 0}},          {{EJoystickObject::YAxis, 1}},
      {{EJoystickObject::Slider, 6}, 0, 255}, {{EJoystickObject::Slider, 7}, 0, 255},
      {{EJoystickObject::PointOfView, 16}},   {{EJoystickObject::Button, 288}},
      {{EJoystickObject::Button, 289}},       {{EJoystickObject::Button, 290}},
      {{EJoystickObject::Button, 291}},
  };
  return pad;
}

// Device readers over one scripted driver, counting how many were made.
class ScriptedFrontEnd {
 public:
  ScriptedFrontEnd(std::vector<std::string> config,
                   std::vector<std::shared_ptr<FScriptedJoystick>> attached)
      : front_end_([this, config, attached] {
          ++devices_made;
          return std::make_unique<JoystickDeviceReader>([config, attached] {
            return std::make_unique<engine::FScriptedJoystickDriver>(config, attached);
          });
        }) {}

  JoystickState read(int index) {
    JoystickState state;
    front_end_.getJoystickState(index, state);
    return state;
  }
  JoystickFrontEnd& operator*() { return front_end_; }

  int devices_made = 0;

 private:
  JoystickFrontEnd front_end_;
};

TEST(JoystickFrontEnd, OnlyIndicesZeroToThreeOpenADeviceAndAFailedOneIsNotRetried) {
  ScriptedFrontEnd joystick({"pad0"}, {});
  for (int index : {-1, 4, 7}) {
    SCOPED_TRACE(index);
    const JoystickState state = joystick.read(index);
    EXPECT_FALSE(state.is_initialized);
    EXPECT_FALSE(state.is_valid);
  }
  EXPECT_EQ(joystick.devices_made, 0);
  // What those read never changes; an index not read yet may open its device.
  for (int index : {-1, 4, 7}) EXPECT_FALSE((*joystick).readsAnew(index)) << index;
  EXPECT_TRUE((*joystick).readsAnew(0));

  // The configured device is not attached: every read gives the same, as the front end says.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const JoystickState state = joystick.read(0);
    EXPECT_FALSE(state.is_initialized);
    EXPECT_EQ(state.message, "Joystick at index 0 is not available");
    EXPECT_FALSE((*joystick).readsAnew(0));
  }
  EXPECT_EQ(joystick.devices_made, 1);
}

TEST(JoystickFrontEnd, AReadingBecomesStickValuesAButtonMaskAndTheVendorText) {
  auto pad = makePad("pad0", "VID_045E&PID_028E");
  pad->values[0] = 32767;   // x full right
  pad->values[1] = -32768;  // y full up
  pad->values[6] = 255;
  pad->values[16] = 9000;
  pad->values[288] = 1;
  pad->values[291] = 1;
  ScriptedFrontEnd joystick({"pad0"}, {pad});
  const JoystickState state = joystick.read(0);
  ASSERT_TRUE(state.is_initialized);
  EXPECT_TRUE(state.is_valid);
  // A gamepad reads each axis as itself; only left y is turned round.
  EXPECT_FLOAT_EQ(state.left_x, 1);
  EXPECT_FLOAT_EQ(state.left_y, 1);
  EXPECT_EQ(state.slider0, 1000);
  EXPECT_EQ(state.pov0, 9000u);
  EXPECT_EQ(state.buttons, 0b1001);
  EXPECT_EQ(state.pid_vid, "VID_045E&PID_028E");

  // Each call polls again; a device that stops answering reads invalid, still initialised.
  pad->values[289] = 1;
  EXPECT_EQ(joystick.read(0).buttons, 0b1011);
  pad->lost = true;
  const JoystickState lost = joystick.read(0);
  EXPECT_TRUE(lost.is_initialized);
  EXPECT_FALSE(lost.is_valid);
  EXPECT_EQ(lost.message, "device stream interrupted");
  EXPECT_TRUE((*joystick).readsAnew(0)) << "an opened device may come back";
  EXPECT_EQ(joystick.devices_made, 1);
}

TEST(JoystickFrontEnd, ForcesReachOnlyTheOpenedDeviceOfTheirIndex) {
  auto wheel = makePad("wheel0", "VID_044F&PID_B65D");
  ScriptedFrontEnd joystick({"wheel0"}, {wheel});
  (*joystick).setRumble(0, 1);  // not opened yet
  EXPECT_TRUE(wheel->effect_updates.empty());
  ASSERT_TRUE(joystick.read(0).is_initialized);
  wheel->effect_updates.clear();

  (*joystick).setRumble(0, 1.5f);
  (*joystick).setCenteringForce(0, -0.25f);
  for (int index : {-1, 1, 4}) {
    (*joystick).setRumble(index, 1);
    (*joystick).setCenteringForce(index, 1);
  }
  ASSERT_EQ(wheel->effect_updates.size(), 2u);
  EXPECT_EQ(wheel->effect_updates[0].first, EJoystickEffect::Sine);
  EXPECT_EQ(wheel->effect_updates[0].second.magnitude, 800);
  EXPECT_EQ(wheel->effect_updates[1].first, EJoystickEffect::ConstantForce);
  EXPECT_EQ(wheel->effect_updates[1].second.magnitude, -2500);
}

}  // namespace
}  // namespace qalt
