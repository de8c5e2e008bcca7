/*
 * Turns raw controller readings into the joystick state callers use, keeping one device reader per
 * index. The first read of an index makes and opens its reader; later reads poll it, map six axes
 * to stick values and copy the rest. devices_ and opened_ together record whether an index is
 * untried, failed or open, and the other methods decide by them.
 */
#include "Source/Input/joystick_front_end.h"

#include <utility>

#include "Source/Input/joystick_axis_map.h"

namespace qalt {

namespace {
// The map of every stick value: the raw axis and its direction by the vendor's rules, over raw
// values of -1000 … 1000.
const JoystickAxisMap kAutomaticAxisMap{};
}  // namespace

JoystickFrontEnd::JoystickFrontEnd(DeviceFactory make_device)
    : make_device_(make_device ? std::move(make_device) : [] {
        return std::make_unique<JoystickDeviceReader>();
      }) {}

JoystickDeviceReader* JoystickFrontEnd::openedDevice(int index) const {
  if (index < 0 || index >= kMaxDevices || !opened_[index])
    return nullptr;
  return devices_[index].get();
}

void JoystickFrontEnd::getJoystickState(int index, JoystickState& state) {
  state.is_initialized = false;
  state.is_valid = false;
  if (index < 0 || index >= kMaxDevices)
    return;
  // A null slot means untried. A failed reader stays in its slot, which prevents a second attempt
  // and keeps its message for later reads.
  if (devices_[index] == nullptr) {
    devices_[index] = make_device_();
    opened_[index] = devices_[index]->openJoystick(index);
  }
  JoystickDeviceReader& device = *devices_[index];
  if (!opened_[index]) {
    state.message = device.currentState(false).message;
    return;
  }
  state.is_initialized = true;
  const JoystickReading& reading = device.currentState(true);
  const std::string& vendor = device.deviceInfo().pid_vid;
  state.is_valid = reading.is_valid;
  state.message = reading.message;
  // The order must match JoystickAxisType from 1 to 6: entry 0 receives LeftStickX, entry 5
  // RightStickZ.
  float* sticks[] = {&state.left_x,  &state.left_y,  &state.left_z,
                     &state.right_x, &state.right_y, &state.right_z};
  for (int axis = 0; axis < 6; ++axis) {
    *sticks[axis] =
        getAxisValue(static_cast<JoystickAxisType>(axis + 1), kAutomaticAxisMap, reading, vendor);
  }
  state.slider0 = reading.slider0;
  state.slider1 = reading.slider1;
  state.pov0 = reading.pov0;
  state.pov1 = reading.pov1;
  state.pov2 = reading.pov2;
  state.pov3 = reading.pov3;
  state.buttons = 0;
  // Only the first 16 of the 128 buttons fit the mask; button 3 pressed sets 0x0008.
  for (int button = 0; button < 16; ++button) {
    if ((reading.buttons[button] & 0x80) != 0)
      state.buttons |= static_cast<uint16_t>(1u << button);
  }
  state.pid_vid = vendor;
}

bool JoystickFrontEnd::readsAnew(int index) const {
  if (index < 0 || index >= kMaxDevices)
    return false;
  // An untried index counts too, since its first read will open the device.
  return devices_[index] == nullptr || opened_[index];
}

void JoystickFrontEnd::setCenteringForce(int index, float strength) {
  if (JoystickDeviceReader* device = openedDevice(index))
    device->setCenteringForce(strength);
}

void JoystickFrontEnd::setRumble(int index, float strength) {
  if (JoystickDeviceReader* device = openedDevice(index))
    device->setRumble(strength);
}

}  // namespace qalt
