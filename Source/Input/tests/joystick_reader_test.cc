/*
 * Checks the joystick code without any hardware, from the axis arithmetic up to the Linux driver.
 * The axis map tests feed a fixed reading to plain functions, while the reader tests give a reader
 * a factory that builds a driver over scripted sticks. The test and the driver share those sticks,
 * so a test changes a stick's values or failure flags and then asks the reader for its state, with
 * true to poll the device and false to see what is already held. The last test points the real
 * event driver at folders that hold no devices.
 */
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Input/joystick_axis_map.h"
#include "Source/Input/joystick_device_reader.h"
#include "engine/input/evdev_joystick_driver.h"
#include "engine/input/scripted_joystick_driver.h"

namespace qalt {
namespace {

using engine::EJoystickEffect;
using engine::EJoystickObject;
using engine::FScriptedJoystick;
using engine::FScriptedJoystickDriver;

// ---- Axis maps ----

JoystickReading distinctReading() {
  // Six different values, so a result shows which raw axis was read: 0.4 can only have come from
  // rx.
  JoystickReading r;
  r.x = 100;
  r.y = 200;
  r.z = 300;
  r.rx = 400;
  r.ry = 500;
  r.rz = 600;
  return r;
}

TEST(JoystickAxisMap, RawAxisAndDirectionFollowTheVendorTables) {
  const std::string kA = "VID_0483&PID_5710", kB = "VID_0401&PID_0401", kPad = "VID_045E&PID_028E";
  // The fields are the raw axis, the lowest and highest raw value, and the direction. Zero for
  // axis and direction leaves both to the vendor's table; axis 5 with direction 1 names ry, not
  // reversed.
  const JoystickAxisMap automatic{0, -1000, 1000, 0};
  const JoystickAxisMap ry_map{5, -1000, 1000, 1};
  using T = JoystickAxisType;
  struct Case {
    std::string vendor;
    T type;
    JoystickAxisMap map;
    float expected;  // from distinctReading(): x 100 … rz 600, so raw / 1000, reversed negated
  };
  // For example, adapter A's LeftStickZ reads ry, 500 in a range of -1000 to 1000, which is 0.5
  // and becomes -0.5 because that stick is reversed. An explicit direction overrides the table: 1
  // keeps the sign and 2 turns it. An explicit axis means the type is not looked up, so even type
  // 0 works there. In the last row a raw 600 is the top of a range of 0 to 600 and gives 1.0,
  // where the usual range would give 0.6.
  const Case cases[] = {
      // Adapter A (and the empty text): table A, LeftStickZ and RightStickY reversed.
      {kA, T::LeftStickX, automatic, 0.4f},
      {kA, T::LeftStickY, automatic, 0.1f},
      {kA, T::LeftStickZ, automatic, -0.5f},
      {kA, T::RightStickX, automatic, 0.2f},
      {kA, T::RightStickY, automatic, -0.3f},
      {kA, T::RightStickZ, automatic, 0.6f},
      {"", T::LeftStickX, automatic, 0.4f},
      {"", T::LeftStickZ, automatic, -0.5f},
      {"", T::RightStickY, automatic, -0.3f},
      // Adapter B: table B, nothing reversed.
      {kB, T::LeftStickX, automatic, 0.5f},
      {kB, T::LeftStickY, automatic, 0.1f},
      {kB, T::LeftStickZ, automatic, 0.4f},
      {kB, T::RightStickY, automatic, 0.3f},
      // Any other vendor: the axis type itself, only LeftStickY reversed.
      {kPad, T::LeftStickX, automatic, 0.1f},
      {kPad, T::LeftStickY, automatic, -0.2f},
      {kPad, T::LeftStickZ, automatic, 0.3f},
      {kPad, T::RightStickY, automatic, 0.5f},
      // rc_axis 5 reads ry whatever the vendor and type.
      {kA, T::LeftStickX, ry_map, 0.5f},
      {kB, T::RightStickZ, ry_map, 0.5f},
      {kPad, T::LeftStickY, ry_map, 0.5f},
      {kA, static_cast<T>(0), ry_map, 0.5f},
      // Explicit directions, and a map of another range.
      {kPad, T::LeftStickX, {0, -1000, 1000, 2}, -0.1f},
      {kA, T::LeftStickZ, {0, -1000, 1000, 1}, 0.5f},
      {kPad, T::RightStickZ, {0, 0, 600, 1}, 1.0f},
  };
  const JoystickReading reading = distinctReading();
  for (const Case& c : cases) {
    SCOPED_TRACE("vendor '" + c.vendor + "' type " + std::to_string(static_cast<int>(c.type)) +
                 " rc_axis " + std::to_string(c.map.rc_axis));
    EXPECT_NEAR(getAxisValue(c.type, c.map, reading, c.vendor), c.expected, 1e-6);
  }

  // At full deflection.
  JoystickReading full;
  // Adapter A takes LeftStickX from rx and LeftStickZ from ry, the latter reversed. Adapter B
  // takes LeftStickX from ry, and getMappedValue returns it as the raw 1000, before range and
  // direction are applied.
  full.rx = 1000;
  full.ry = 1000;
  EXPECT_FLOAT_EQ(getAxisValue(T::LeftStickX, automatic, full, kA), 1.0f);
  EXPECT_FLOAT_EQ(getAxisValue(T::LeftStickZ, automatic, full, kA), -1.0f);
  EXPECT_FLOAT_EQ(getMappedValue(T::LeftStickX, automatic, full, kB), 1000.0f);
}

TEST(JoystickAxisMap, BadMapsAndTypesRaiseTheirTexts) {
  using T = JoystickAxisType;
  using ::testing::ThrowsMessage;
  struct Case {
    std::string vendor;
    T type;
    JoystickAxisMap map;
    std::string message;
  };
  // The same bad type 7 gives two different texts. For a vendor without a table the type itself
  // serves as the raw axis, so the complaint is about rc_axis; for the vendors with a table, and
  // for the empty text, the table lookup fails and the complaint is about axis_type. A map whose
  // lowest and highest values are equal has no width to scale over and is refused too.
  const Case cases[] = {
      {"VID_0483&PID_5710",
       T::LeftStickX,
       {0, -1000, 1000, 3},
       "Unsupported map.direction in getAxisValue"},
      {"VID_045E&PID_028E",
       T::LeftStickX,
       {7, -1000, 1000, 0},
       "Unsupported rc_axis in getMappedValue"},
      {"VID_045E&PID_028E",
       static_cast<T>(7),
       {0, -1000, 1000, 0},
       "Unsupported rc_axis in getMappedValue"},
      {"VID_0483&PID_5710",
       static_cast<T>(0),
       {0, -1000, 1000, 0},
       "Unsupported axis_type in getMappedValue"},
      {"", static_cast<T>(7), {0, -1000, 1000, 0}, "Unsupported axis_type in getMappedValue"},
      {"VID_0401&PID_0401",
       static_cast<T>(0),
       {0, -1000, 1000, 0},
       "Unsupported axis_type in getMappedValue"},
      {"VID_0483&PID_5710",
       T::LeftStickX,
       {0, 500, 500, 0},
       "Unsupported map range in getAxisValue"},
  };
  const JoystickReading reading = distinctReading();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The exception type and its whole text must both match, so a different failure in the same
    // call does not pass.
    EXPECT_THAT(
        [&] {
          getAxisValue(c.type, c.map, reading, c.vendor);
        },
        ThrowsMessage<std::invalid_argument>(c.message));
  }
}

// ---- The reader on scripted controllers ----

std::shared_ptr<FScriptedJoystick> makeStick(const std::string& id, const std::string& vendor) {
  // The second number of each control is its key in the stick's values: 0 is x, 1 is y, 5 is rz, 6
  // and 7 are the sliders, 16 is the hat and 288 to 290 are the buttons. The device ranges differ
  // on purpose to exercise the scaling, and z, rx, ry and a second hat are left out so that tests
  // can check absent controls.
  auto stick = std::make_shared<FScriptedJoystick>();
  stick->instance = {id, vendor};
  stick->controls = {
      {{EJoystickObject::XAxis, 0}, 0, 255},   {{EJoystickObject::YAxis, 1}, -32768, 32767},
      {{EJoystickObject::RzAxis, 5}, 0, 1023}, {{EJoystickObject::Slider, 6}, 0, 255},
      {{EJoystickObject::Slider, 7}, 0, 255},  {{EJoystickObject::PointOfView, 16}},
      {{EJoystickObject::Button, 288}},        {{EJoystickObject::Button, 289}},
      {{EJoystickObject::Button, 290}},
  };
  return stick;
}

JoystickDeviceReader::DriverFactory scripted(
    std::vector<std::string> config, std::vector<std::shared_ptr<FScriptedJoystick>> sticks) {
  // Captured by value, so the factory stays usable after the arguments are gone. The copied
  // pointers still refer to the caller's sticks, which is how a later change to a stick reaches
  // the driver.
  return [config, sticks] {
    return std::make_unique<FScriptedJoystickDriver>(config, sticks);
  };
}

TEST(JoystickDeviceReader, OpensTheConfiguredDeviceOrAnyBeyondTheList) {
  auto first = makeStick("node0", "VID_0483&PID_5710");
  auto second = makeStick("node1", "VID_045E&PID_028E");
  second->values[0] = 255;  // tells the two apart
  struct Case {
    std::string name;
    std::vector<std::string> config;
    std::vector<std::shared_ptr<FScriptedJoystick>> attached;
    int index;
    int result;
    std::string message;
    int32_t x;  // of the opened device
    std::string vendor;
  };
  // A listed index opens exactly that device or fails: index 2 names "gone" and does not fall back
  // to the two sticks that are attached. An index past the end of the list takes whichever device
  // opens, here the first, whose x rests at 0 and reads -1000. In that case no vendor text is
  // reported, although the device is open.
  const Case cases[] = {
      {"listed index", {"node0", "node1"}, {first, second}, 1, 0, "", 1000, "VID_045E&PID_028E"},
      {"listed first", {"node0", "node1"}, {first, second}, 0, 0, "", -1000, "VID_0483&PID_5710"},
      {"beyond the list: any device", {"node0"}, {first, second}, 2, 0, "", -1000, ""},
      {"listed but not attached",
       {"node0", "node1", "gone"},
       {first, second},
       2,
       1,
       "Joystick at index 2 is not available",
       0,
       ""},
      {"nothing attached", {}, {}, 2, 1, "Joystick at index 2 is not available", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JoystickDeviceReader reader(scripted(c.config, c.attached));
    // The result is 0 for success and 1 for failure, the reverse of the true and false that
    // openJoystick returns.
    EXPECT_EQ(reader.initJoystick(c.index), c.result);
    EXPECT_EQ(reader.currentState(false).message, c.message);
    EXPECT_EQ(reader.currentState(false).is_initialized, c.result == 0);
    if (c.result == 0) {
      const JoystickReading& reading = reader.currentState(true);
      EXPECT_TRUE(reading.is_valid);
      EXPECT_EQ(reading.x, c.x);
      EXPECT_EQ(reader.deviceInfo().pid_vid, c.vendor);
      EXPECT_EQ(reader.deviceInfo().found, !c.vendor.empty());
    }
  }
  // A failed open reports through openJoystick; a negative index is refused outright.
  JoystickDeviceReader none(scripted({}, {}));
  // openJoystick leaves its own shorter text, without the index that initJoystick puts into its
  // message. Polling a reader that has no device keeps that text.
  EXPECT_FALSE(none.openJoystick(2));
  EXPECT_EQ(none.currentState(true).message, "No device at index");
  JoystickDeviceReader negative(scripted({"node0"}, {first}));
  EXPECT_FALSE(negative.openJoystick(-1));
  EXPECT_FALSE(negative.currentState(false).is_initialized);
}

TEST(JoystickDeviceReader, SkipsADeviceThatCannotBeCreated) {
  auto broken = makeStick("node0", "VID_0001&PID_0001");
  broken->fail_create = true;
  auto good = makeStick("node1", "VID_0002&PID_0002");
  // With an empty list, index 0 is already past the end, so the reader may try the devices in turn
  // and gets to the second one.
  JoystickDeviceReader reader(scripted({}, {broken, good}));
  EXPECT_TRUE(reader.openJoystick(0));
  EXPECT_TRUE(reader.currentState(true).is_valid);

  // Here index 0 is listed as the broken stick, so the working one beside it must not be taken in
  // its place.
  JoystickDeviceReader alone(scripted({"node0"}, {broken, good}));
  EXPECT_EQ(alone.initJoystick(0), 1);
  EXPECT_EQ(alone.currentState(false).message, "Joystick at index 0 is not available");
}

TEST(JoystickDeviceReader, ScalesAxesAndCopiesSlidersHatsAndButtons) {
  auto stick = makeStick("node0", "VID_0483&PID_5710");
  JoystickDeviceReader reader(scripted({"node0"}, {stick}));
  ASSERT_TRUE(reader.openJoystick(0));
  struct Case {
    int32_t x_device;
    int32_t x;  // 0 … 255 onto -1000 … 1000
  };
  // 64 lies 501.96 steps above -1000, which gives -498.04 and so -498. 128 gives 3.92 and must
  // read 4, which shows that values are rounded to the nearest and not cut off. The middle of 0 to
  // 255 is 127.5, so no device value reads exactly 0.
  for (const Case& c : {Case{0, -1000}, Case{255, 1000}, Case{64, -498}, Case{128, 4}}) {
    stick->values[0] = c.x_device;
    EXPECT_EQ(reader.currentState(true).x, c.x) << c.x_device;
  }
  // The ends of three different device ranges must land on the same -1000 and 1000. The hat value
  // is passed through unscaled.
  stick->values[1] = 32767;
  stick->values[5] = 0;
  stick->values[6] = 255;
  stick->values[7] = 0;
  stick->values[16] = 9000;
  stick->values[289] = 1;
  const JoystickReading& r = reader.currentState(true);
  EXPECT_EQ(r.y, 1000);
  EXPECT_EQ(r.rz, -1000);
  EXPECT_EQ(r.slider0, 1000);
  EXPECT_EQ(r.slider1, -1000);
  EXPECT_EQ(r.pov0, 9000u);
  EXPECT_EQ(r.pov1, 0xFFFFFFFFu);  // a hat the device lacks reads centred
  // Buttons are numbered by their order on the device, so control 289 is button 1. A pressed
  // button reads 0x80, not 1, so code that tests for 1 would miss it.
  EXPECT_EQ(r.buttons[0], 0);
  EXPECT_EQ(r.buttons[1], 0x80);
  EXPECT_EQ(r.buttons[2], 0);

  // These flags tell a control the device lacks from one that merely rests at its default value.
  const auto& p = reader.presence();
  EXPECT_TRUE(p.x && p.y && p.rz && p.slider0 && p.slider1 && p.pov[0]);
  EXPECT_FALSE(p.z || p.rx || p.ry || p.pov[1]);
  // Slider and hat flags are counted per device: a second reader gets its own.
  JoystickDeviceReader other(scripted({"node0"}, {stick}));
  ASSERT_TRUE(other.openJoystick(0));
  EXPECT_TRUE(other.presence().slider0 && other.presence().slider1 && other.presence().pov[0]);
}

TEST(JoystickDeviceReader, AnAxisRangeRefusedStopsPreparingButStillOpens) {
  auto stick = makeStick("node0", "VID_0483&PID_5710");
  stick->fail_range = true;
  JoystickDeviceReader reader(scripted({"node0"}, {stick}));
  // The open still counts as a success, so the message is the sign that preparation stopped. It
  // stopped at x, the first axis, which therefore is not marked present.
  EXPECT_EQ(reader.initJoystick(0), 0);
  EXPECT_EQ(reader.currentState(false).message, "setting range for axis failed");
  EXPECT_TRUE(reader.currentState(false).is_initialized);
  EXPECT_FALSE(reader.presence().x);
}

TEST(JoystickDeviceReader, ALostDeviceIsInvalidUntilItAnswersAgain) {
  auto stick = makeStick("node0", "VID_0483&PID_5710");
  stick->values[0] = 255;
  JoystickDeviceReader reader(scripted({"node0"}, {stick}));
  ASSERT_TRUE(reader.openJoystick(0));
  // Opening the device acquires it too, so the count is taken afterwards and only the attempt made
  // by the failed read is measured.
  const int acquires = stick->acquires;
  stick->lost = true;
  // The call returns 0 even though the device did not answer; callers have to look at is_valid to
  // know whether the reading can be used.
  EXPECT_EQ(reader.readJoystickState(), 0);
  const JoystickReading& lost = reader.currentState(false);
  EXPECT_FALSE(lost.is_valid);
  EXPECT_TRUE(lost.is_initialized);
  EXPECT_EQ(lost.message, "device stream interrupted");
  EXPECT_EQ(stick->acquires, acquires + 1);

  stick->lost = false;
  // One successful poll is enough to recover: the reader needs no reopening, and the old error
  // text is cleared.
  const JoystickReading& back = reader.currentState(true);
  EXPECT_TRUE(back.is_valid);
  EXPECT_EQ(back.message, "");
  EXPECT_EQ(back.x, 1000);
}

TEST(JoystickDeviceReader, ForceFeedbackStartsAtZeroAndClampsStrengths) {
  auto stick = makeStick("node0", "VID_044F&PID_B65D");
  JoystickDeviceReader reader(scripted({"node0"}, {stick}));
  ASSERT_TRUE(reader.openJoystick(0));
  // Opening sends both effects once with no strength, the constant force first, so a device does
  // not start out pushing or shaking.
  ASSERT_EQ(stick->effect_updates.size(), 2u);
  EXPECT_EQ(stick->effect_updates[0].first, EJoystickEffect::ConstantForce);
  EXPECT_EQ(stick->effect_updates[1].first, EJoystickEffect::Sine);
  EXPECT_EQ(stick->effect_updates[0].second.magnitude, 0);
  EXPECT_EQ(stick->effect_updates[1].second.magnitude, 0);

  struct Case {
    bool rumble;
    float strength;
    int32_t magnitude;
  };
  // Rumble is limited to 0 to 1 and scaled by 800, so 1.5 gives 800 and -1 gives 0. The centering
  // force keeps its sign, is limited to -1 to 1 and scaled by 10000, so -0.25 gives -2500. NaN
  // must become 0 before the conversion, since converting it to an integer is undefined in C++.
  const Case cases[] = {{true, 1.5f, 800},       {true, 0.5f, 400},    {true, -1.0f, 0},
                        {false, -0.25f, -2500},  {false, 2.0f, 10000}, {false, -3.0f, -10000},
                        {false, 0.33333f, 3333}, {true, NAN, 0}};
  for (const Case& c : cases) {
    stick->effect_updates.clear();
    if (c.rumble)
      reader.setRumble(c.strength);
    else
      reader.setCenteringForce(c.strength);
    // Fatal on a mismatch, because the next line takes the first element and would read past the
    // end of an empty list.
    ASSERT_EQ(stick->effect_updates.size(), 1u);
    const auto& [kind, params] = stick->effect_updates[0];
    EXPECT_EQ(kind, c.rumble ? EJoystickEffect::Sine : EJoystickEffect::ConstantForce);
    EXPECT_EQ(params.magnitude, c.magnitude) << c.strength;
    EXPECT_EQ(params.period_us, c.rumble ? 60000u : 0u);
  }

  // A device without effects takes the strengths without complaint.
  auto plain = makeStick("node1", "VID_0483&PID_5710");
  plain->has_effects = false;
  JoystickDeviceReader quiet(scripted({"node1"}, {plain}));
  ASSERT_TRUE(quiet.openJoystick(0));
  quiet.setRumble(1);
  quiet.setCenteringForce(1);
  EXPECT_TRUE(plain->effect_updates.empty());
}

// ---- The Linux event interface ----

TEST(EvdevJoystickDriver, WithoutControllersEveryIndexIsNotAvailable) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it picked.
  char folder[] = "/tmp/qalt_evdev_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // An empty folder and one that does not exist must end alike: no device found, an ordinary
  // failure and no exception.
  for (const std::string& dir : {std::string(folder), std::string(folder) + "/missing"}) {
    SCOPED_TRACE(dir);
    JoystickDeviceReader reader([dir] {
      return std::make_unique<engine::FEvdevJoystickDriver>(dir);
    });
    EXPECT_EQ(reader.initJoystick(0), 1);
    EXPECT_EQ(reader.currentState(false).message, "Joystick at index 0 is not available");
    EXPECT_FALSE(reader.currentState(false).is_initialized);
  }
  // rmdir removes a folder only if it is empty, which it is unless something was written into it
  // during the test.
  rmdir(folder);
}

}  // namespace
}  // namespace qalt
