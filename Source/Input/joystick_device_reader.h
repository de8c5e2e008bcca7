#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/input/joystick_driver.h"

namespace qalt {

// One poll of a device: axes and rotations scaled to -1000 … 1000, sliders, hats as the driver
// reports them (hundredths of a degree, 0xFFFFFFFF centred), one byte per button with the high
// bit set while pressed.
struct JoystickReading {
  int32_t x = 0, y = 0, z = 0, rx = 0, ry = 0, rz = 0;
  int32_t slider0 = 0, slider1 = 0;
  uint32_t pov0 = 0, pov1 = 0, pov2 = 0, pov3 = 0;
  std::array<uint8_t, 128> buttons{};
  bool is_valid = false;        // the last poll succeeded
  bool is_initialized = false;  // the device was opened
  std::string message;          // the last problem; empty after a good poll
};

// Which device the configuration named for the index, and its vendor and product text.
struct JoystickDeviceInfo {
  std::string instance_id;
  std::string pid_vid;  // "VID_0483&PID_5710"
  bool found = false;
};

// Reads one game controller (remote control, gamepad, wheel) through the platform's joystick
// driver and drives its two force-feedback effects. Never throws; failures leave their text in
// the reading's message. One thread at a time.
class JoystickDeviceReader {
 public:
  using DriverFactory = std::function<std::unique_ptr<engine::IJoystickDriver>()>;
  // The driver is made when the device is opened; by default the platform's.
  explicit JoystickDeviceReader(DriverFactory make_driver = engine::MakePlatformJoystickDriver);
  ~JoystickDeviceReader();
  JoystickDeviceReader(const JoystickDeviceReader&) = delete;
  JoystickDeviceReader& operator=(const JoystickDeviceReader&) = delete;

  // True when the index is not negative and initJoystick gives 0.
  bool openJoystick(int index);
  // 0 on success, 1 when the index has no attached device, a negative driver code on failure.
  int initJoystick(int index);
  // 0, or the negative code of a failed state read; a device that stopped answering gives 0
  // with is_valid false and is acquired again for the next poll.
  int readJoystickState();
  const JoystickReading& currentState(bool update);
  const JoystickDeviceInfo& deviceInfo() const { return device_info_; }

  // Constant force of clamp(strength, -1, 1) and rumble of clamp(strength, 0, 1), when the
  // device has the effect.
  void setCenteringForce(float strength);
  void setRumble(float strength);

  // Which controls the device has (set while opening).
  struct Presence {
    bool x = false, y = false, z = false, rx = false, ry = false, rz = false;
    bool slider0 = false, slider1 = false;
    std::array<bool, 4> pov{};
  };
  const Presence& presence() const { return presence_; }

 private:
  bool prepareJoystickObject(const engine::FJoystickObjectInfo& object);
  void startForceFeedback();

  DriverFactory make_driver_;
  std::unique_ptr<engine::IJoystickDriver> driver_;
  std::unique_ptr<engine::IJoystickDevice> device_;
  std::unique_ptr<engine::IJoystickEffect> constant_force_;
  std::unique_ptr<engine::IJoystickEffect> rumble_;
  engine::FJoystickInstance preferred_;
  bool preferred_found_ = false;
  // Per device: a second device's sliders and hats get their own flags.
  int sliders_seen_ = 0;
  int povs_seen_ = 0;
  Presence presence_;
  JoystickReading reading_;
  JoystickDeviceInfo device_info_;
};

}  // namespace qalt
