#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qalt {

// One reading of a joystick or remote control, its sticks mapped to -1..1.
struct JoystickState {
  float left_x = 0;
  float left_y = 0;
  float left_z = 0;
  float right_x = 0;
  float right_y = 0;
  float right_z = 0;
  int32_t slider0 = 0;
  int32_t slider1 = 0;
  uint32_t pov0 = 0;
  uint32_t pov1 = 0;
  uint32_t pov2 = 0;
  uint32_t pov3 = 0;
  uint16_t buttons = 0;  // bit i: button i held
  std::string pid_vid;   // vendor and product, e.g. "VID_0483&PID_5710"
  std::string message;   // the last problem; empty after a good read
  bool is_initialized = false;
  bool is_valid = false;
};

// Reads the game controllers by joystick index (0 to 3). A device is opened on the first read of
// its index and never retried after a failure. Never throws: problems leave the state's flags
// false and a message. One thread at a time.
class JoystickReader {
 public:
  virtual ~JoystickReader() = default;
  virtual void getJoystickState(int index, JoystickState& state) = 0;
  // Whether a read of the index may give other than the last read of it gave: false once it
  // reads the same for good (an index whose device failed to open), so that a reader asked at
  // every frame need not ask again.
  virtual bool readsAnew(int /*index*/) const { return true; }
  // Force feedback of the device at the index: a steady pull of -1..1 and a rumble of 0..1, each
  // clamped. Nothing for a negative index or a device without effects.
  virtual void setCenteringForce(int /*index*/, float /*strength*/) {}
  virtual void setRumble(int /*index*/, float /*strength*/) {}
};

// The reader of this platform.
std::unique_ptr<JoystickReader> makeJoystickReader();

}  // namespace qalt
