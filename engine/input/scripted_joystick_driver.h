#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/input/joystick_driver.h"

namespace engine {

// A game controller played by a test: its controls with their device ranges, values set
// directly (hats already as angles), a switch that makes polls fail as an unplugged device's
// do, and a record of every force-feedback update it received.
struct FScriptedJoystick {
  struct Control {
    FJoystickObjectInfo info;
    int32_t device_min = -32768;
    int32_t device_max = 32767;
  };
  FJoystickInstance instance;
  std::vector<Control> controls;
  bool has_effects = true;
  bool fail_create = false;  // CreateDevice refuses it
  bool fail_range = false;   // SetAxisRange refuses every axis
  bool lost = false;         // Poll and Acquire fail while set

  // Device values by control id; sliders, axes in the device range, hats in hundredths of a
  // degree, buttons 0 or 1.
  std::map<int, int32_t> values;
  std::vector<std::pair<EJoystickEffect, FJoystickEffectParams>> effect_updates;
  int acquires = 0;
};

// A driver over scripted controllers: the configuration lists instance ids by joystick index
// (ids of controllers not attached are allowed), and the attached controllers are enumerated
// in the order given.
class FScriptedJoystickDriver : public IJoystickDriver {
 public:
  FScriptedJoystickDriver(std::vector<std::string> config,
                          std::vector<std::shared_ptr<FScriptedJoystick>> attached)
      : config_(std::move(config)), attached_(std::move(attached)) {}

  bool GetJoystickConfig(int index, FJoystickInstance& entry) override;
  int EnumDevices(std::vector<FJoystickInstance>& devices) override;
  int CreateDevice(const std::string& instance_id,
                   std::unique_ptr<IJoystickDevice>& device) override;

 private:
  std::vector<std::string> config_;
  std::vector<std::shared_ptr<FScriptedJoystick>> attached_;
};

}  // namespace engine
