#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/input/joystick_driver.h"

namespace engine {

class UPlayerInput;

// A game controller read as the engine's gamepad keys, which input mappings name like keyboard
// keys. Axes (held at their value):
//   "Gamepad_LeftX", "Gamepad_LeftY", "Gamepad_RightX", "Gamepad_RightY": the sticks, -1 … 1,
//     right and up positive; the quarter of the range about the centre reads 0 (a stick at rest
//     drifts), the rest is spread over what remains;
//   "Gamepad_LeftTriggerAxis", "Gamepad_RightTriggerAxis": the triggers, 0 … 1.
// Keys (pressed and released): "Gamepad_FaceButton_Bottom", "_Right", "_Left", "_Top",
// "Gamepad_LeftShoulder", "Gamepad_RightShoulder", "Gamepad_LeftTrigger", "Gamepad_RightTrigger",
// "Gamepad_Special_Left", "Gamepad_Special_Right", "Gamepad_LeftThumbstick",
// "Gamepad_RightThumbstick", "Gamepad_DPad_Up", "_Down", "_Left", "_Right".
//
// The controls are those of the Linux event interface's gamepad layout, by its codes (the ids
// the platform's driver gives): the left stick on the x and y axes; the right stick on the x and
// y rotations, the triggers then on z and z rotation, or on the brake and gas sliders; a pad
// without rotation axes has its right stick on z and z rotation. Triggers without an analogue
// axis read 0 or 1 from their buttons; an analogue trigger's key is down past an eighth of its
// travel. The d-pad is the first hat.
class FGamepad {
 public:
  // Sets the device's axis ranges; the device must not be polled by anyone else.
  explicit FGamepad(std::unique_ptr<IJoystickDevice> device);
  ~FGamepad();
  FGamepad(const FGamepad&) = delete;
  FGamepad& operator=(const FGamepad&) = delete;

  // Reads what the controller sent since the last call and gives `input` every key's and axis's
  // current value (no input: nothing is given). A controller that stops answering reads as at
  // rest, every key up and every axis 0, so nothing it held stays held; it is acquired again on
  // each call until it answers. Game thread.
  void Pump(UPlayerInput* input);

 private:
  struct Axis;
  struct Key;

  std::unique_ptr<IJoystickDevice> device_;
  std::vector<Axis> axes_;
  std::vector<Key> keys_;
  bool lost_ = false;
};

// The first attached controller that has a gamepad's buttons, opened through the driver;
// nullptr when none is attached. Joysticks, wheels and remote controls are left alone.
std::unique_ptr<FGamepad> OpenGamepad(IJoystickDriver& driver);

}  // namespace engine
