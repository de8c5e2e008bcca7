/*
 * Translates SDL scancodes and mouse button numbers into the engine's key names. Letters, digits
 * and F1 to F12 are worked out from runs of consecutive scancodes; other keys are looked up in a
 * table. Input without a name gives an empty string, on which the window's event pump drops the
 * event.
 */
#include "engine/window/window_keys.h"

#include <iterator>
#include <utility>

#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_scancode.h>

namespace engine {
namespace {

// Indexed by distance from SDL_SCANCODE_1, so the order must stay as it is, with "Zero" last.
const char* const kDigitNames[] = {"One", "Two",   "Three", "Four", "Five",
                                   "Six", "Seven", "Eight", "Nine", "Zero"};

// Both Enter keys share one name, so callers cannot tell them apart.
const std::pair<int, const char*> kNamedKeys[] = {
    {SDL_SCANCODE_UP, "Up"},
    {SDL_SCANCODE_DOWN, "Down"},
    {SDL_SCANCODE_LEFT, "Left"},
    {SDL_SCANCODE_RIGHT, "Right"},
    {SDL_SCANCODE_PAGEUP, "PageUp"},
    {SDL_SCANCODE_PAGEDOWN, "PageDown"},
    {SDL_SCANCODE_HOME, "Home"},
    {SDL_SCANCODE_END, "End"},
    {SDL_SCANCODE_INSERT, "Insert"},
    {SDL_SCANCODE_DELETE, "Delete"},
    {SDL_SCANCODE_SPACE, "SpaceBar"},
    {SDL_SCANCODE_RETURN, "Enter"},
    {SDL_SCANCODE_KP_ENTER, "Enter"},
    {SDL_SCANCODE_TAB, "Tab"},
    {SDL_SCANCODE_ESCAPE, "Escape"},
    {SDL_SCANCODE_BACKSPACE, "BackSpace"},
    {SDL_SCANCODE_MINUS, "Hyphen"},
    {SDL_SCANCODE_EQUALS, "Equals"},
    {SDL_SCANCODE_SEMICOLON, "Semicolon"},
    {SDL_SCANCODE_SLASH, "Slash"},
    {SDL_SCANCODE_BACKSLASH, "Backslash"},
    {SDL_SCANCODE_COMMA, "Comma"},
    {SDL_SCANCODE_PERIOD, "Period"},
    {SDL_SCANCODE_LEFTBRACKET, "LeftBracket"},
    {SDL_SCANCODE_RIGHTBRACKET, "RightBracket"},
    {SDL_SCANCODE_APOSTROPHE, "Apostrophe"},
    {SDL_SCANCODE_GRAVE, "Tilde"},
    {SDL_SCANCODE_LSHIFT, "LeftShift"},
    {SDL_SCANCODE_RSHIFT, "RightShift"},
    {SDL_SCANCODE_LCTRL, "LeftControl"},
    {SDL_SCANCODE_RCTRL, "RightControl"},
    {SDL_SCANCODE_LALT, "LeftAlt"},
    {SDL_SCANCODE_RALT, "RightAlt"},
};

}  // namespace

std::string WindowScancodeKeyName(int scancode) {
  // Two codes past A gives 'A' + 2, "C". The result follows the key's position on a US layout, not
  // its printed label.
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    return std::string(1, static_cast<char>('A' + (scancode - SDL_SCANCODE_A)));
  // SDL numbers the digit row from 1 to 9, then 0.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0)
    return kDigitNames[scancode - SDL_SCANCODE_1];
  // F13 and above do not follow F12 in SDL's numbering; they fall through to the empty result.
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
    return "F" + std::to_string(scancode - SDL_SCANCODE_F1 + 1);
  for (const auto& [code, name] : kNamedKeys) {
    if (code == scancode)
      return name;
  }
  return std::string();
}

std::string WindowMouseButtonKeyName(int button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return "LeftMouseButton";
    case SDL_BUTTON_RIGHT:
      return "RightMouseButton";
    case SDL_BUTTON_MIDDLE:
      return "MiddleMouseButton";
    default:
      return std::string();
  }
}

}  // namespace engine
