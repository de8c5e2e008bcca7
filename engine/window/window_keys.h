#pragma once

#include <string>

namespace engine {

// The engine's key name ("A", "One", "Up", "Semicolon", "F1", …) of a window key by its
// position on the keyboard (an SDL scancode), the names the event-interface keyboards give;
// empty for a key the engine has no name for.
std::string WindowScancodeKeyName(int scancode);
// "LeftMouseButton", "RightMouseButton", "MiddleMouseButton" for SDL's left, right and middle
// buttons; empty for others.
std::string WindowMouseButtonKeyName(int button);

}  // namespace engine
