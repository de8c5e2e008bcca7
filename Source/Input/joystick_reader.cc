/*
 * Hands out a front end behind the reader interface, so callers need not include its header.
 */
#include "Source/Input/joystick_reader.h"

#include "Source/Input/joystick_front_end.h"

namespace qalt {

std::unique_ptr<JoystickReader> makeJoystickReader() {
  return std::make_unique<JoystickFrontEnd>();
}

}  // namespace qalt
