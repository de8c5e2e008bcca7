#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/input/joystick_driver.h"

namespace engine {

// Game controllers through the Linux event interface. The joystick configuration is the list
// of event nodes under the folder (event0, event1, … in number order) that have absolute axes
// and joystick or gamepad buttons: joystick N is the Nth of them. Axes and sliders are scaled
// from the device's range; hats become angles; buttons are numbered in key-code order.
// A folder that is missing or holds no such node attaches nothing.
class FEvdevJoystickDriver : public IJoystickDriver {
 public:
  explicit FEvdevJoystickDriver(std::string folder = "/dev/input");

  bool GetJoystickConfig(int index, FJoystickInstance& entry) override;
  int EnumDevices(std::vector<FJoystickInstance>& devices) override;
  int CreateDevice(const std::string& instance_id,
                   std::unique_ptr<IJoystickDevice>& device) override;

 private:
  std::vector<FJoystickInstance> Scan() const;

  std::string folder_;
};

}  // namespace engine
