/*
 * Answers every joystick query by marking the state uninitialized and invalid, and writes a
 * message only for indices 0 to 3.
 */
#include "Source/unavailable_joystick_reader.h"

#include <string>

namespace qalt {

void UnavailableJoystickReader::getJoystickState(int index, JoystickState& state) {
  state.is_initialized = false;
  state.is_valid = false;
  if (index >= 0 && index < 4)
    state.message = "Joystick at index " + std::to_string(index) + " is not available";
}

}  // namespace qalt
