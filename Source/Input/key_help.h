#pragma once

#include <string>
#include <vector>

namespace engine {
class UPlayerInput;
}

namespace qalt {

// One line of the key help: the keys, as a person reads them, and what they do.
struct KeyHelpLine {
  std::string keys;
  std::string what;
};

// What every key bound now does, from the player's action and axis mappings (gamepad and mouse
// axes left out): the views first, then the HUD's keys, then those of the vehicle or camera the
// keys move; keys with the same effect share a line. A mapping this table does not know is
// listed by its name.
std::vector<KeyHelpLine> keyHelpLines(const engine::UPlayerInput& input);

// The lines as a block of text for the console: a heading, then one key and its effect a line.
std::string keyHelpText(const std::vector<KeyHelpLine>& lines);

// "F1", ";", "Page Up", "Space", … for an engine key name.
std::string keyLabel(const std::string& key);

}  // namespace qalt
