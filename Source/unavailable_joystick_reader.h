#pragma once

#include "Source/joystick_reader.h"

namespace qalt {

// The reader where the platform offers no game-controller access: every index is "not
// available".
class UnavailableJoystickReader : public JoystickReader {
 public:
  void getJoystickState(int index, JoystickState& state) override;
};

}  // namespace qalt
