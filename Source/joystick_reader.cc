#include "Source/joystick_reader.h"

#include "Source/unavailable_joystick_reader.h"

namespace qalt {

std::unique_ptr<JoystickReader> makeJoystickReader() {
  // No device interface is wired in yet: every index reads as not available.
  return std::make_unique<UnavailableJoystickReader>();
}

}  // namespace qalt
