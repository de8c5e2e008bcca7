#pragma once

#include <array>
#include <functional>
#include <memory>

#include "Source/Input/joystick_device_reader.h"
#include "Source/Input/joystick_reader.h"

namespace qalt {

// The joystick reader of the vehicle adapters: one device reader per joystick index 0 to 3,
// made and opened on the index's first read and never opened again, whose raw axes become the
// six stick values through the automatic axis maps. One thread at a time.
class JoystickFrontEnd : public JoystickReader {
 public:
  using DeviceFactory = std::function<std::unique_ptr<JoystickDeviceReader>()>;
  static constexpr int kMaxDevices = 4;

  // By default the devices are read through the platform's driver.
  explicit JoystickFrontEnd(DeviceFactory make_device = nullptr);

  // An index outside 0 … 3, or one whose device failed to open, reads as not initialised (with
  // the device's message); otherwise every call polls the device.
  void getJoystickState(int index, JoystickState& state) override;
  // False for an index outside 0 … 3 and for one whose device failed to open.
  bool readsAnew(int index) const override;
  void setCenteringForce(int index, float strength) override;
  void setRumble(int index, float strength) override;

 private:
  // The opened device of the index, or null.
  JoystickDeviceReader* openedDevice(int index) const;

  DeviceFactory make_device_;
  std::array<std::unique_ptr<JoystickDeviceReader>, kMaxDevices> devices_;
  std::array<bool, kMaxDevices> opened_{};
};

}  // namespace qalt
