/*
 * Builds the key help from the current mappings: each action or axis name, with its key, is looked
 * up in a table of effects, and keys with the same effect are gathered on one line. keyHelpLines
 * filters, groups and sorts; keyHelpText lays the result out in two columns. The table's row order
 * is also the display order, so moving a row moves its line.
 */
#include "Source/Input/key_help.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <utility>

#include "engine/core/strings.h"
#include "engine/input/input_settings.h"
#include "engine/input/player_input.h"

namespace qalt {
namespace {

// What a mapping does, by its action or axis name and, where the keys of one axis differ, its
// key. In the order the help lists them.
struct Effect {
  const char* name;
  const char* key;  // null: any key
  const char* what;
};

// The first matching row wins, so a row with a null key must not come before keyed rows of the
// same name, or it would hide them.
const Effect kEffects[] = {
    {"inputEventFpvView", nullptr, "first-person view"},
    {"inputEventFlyWithView", nullptr, "fly with the vehicle"},
    {"inputEventGroundView", nullptr, "ground observer"},
    {"inputEventManualView", nullptr, "manual view: the keys below move the camera"},
    {"inputEventSpringArmChaseView", nullptr, "chase view"},
    {"inputEventBackupView", nullptr, "backup camera"},
    {"inputEventFrontView", nullptr, "front camera"},
    {"inputEventNoDisplayView", nullptr, "no view (world drawing off)"},
    {"InputEventToggleHelp", nullptr, "show or hide this help"},
    {"InputEventToggleReport", nullptr, "show or hide the report"},
    {"InputEventToggleTrace", nullptr, "draw or clear the vehicles' trace lines"},
    {"inputEventToggleRecording", nullptr, "start or stop recording"},
    {"InputEventToggleSubwindow0", nullptr, "show or hide sub-window 1"},
    {"InputEventToggleSubwindow1", nullptr, "show or hide sub-window 2"},
    {"InputEventToggleSubwindow2", nullptr, "show or hide sub-window 3"},
    {"InputEventToggleAll", nullptr, "show or hide all sub-windows"},
    {"InputEventResetAll", nullptr, "reset every vehicle"},
    {"MoveForward", "Up", "drive forward"},
    {"MoveForward", "Down", "drive backward"},
    {"MoveRight", "Left", "steer left"},
    {"MoveRight", "Right", "steer right"},
    {"Footbrake", nullptr, "brake"},
    {"Handbrake", nullptr, "handbrake, while held"},
    {"inputManualForward", nullptr, "move forward"},
    {"inputManualBackward", nullptr, "move back"},
    {"inputManualArrowLeft", nullptr, "move left"},
    {"inputManualArrowRight", nullptr, "move right"},
    {"inputManualArrowUp", nullptr, "rise"},
    {"inputManualArrowDown", nullptr, "sink"},
    {"inputManualUpPitch", nullptr, "pitch up"},
    {"inputManualDownPitch", nullptr, "pitch down"},
    {"inputManualLeftYaw", nullptr, "turn left"},
    {"inputManualRightYaw", nullptr, "turn right"},
    {"inputManualLefRoll", nullptr, "roll left"},
    {"inputManualRightRoll", nullptr, "roll right"},
    {"inputManualSpeedIncrease", nullptr, "faster, while held"},
    {"inputManualSpeedDecrease", nullptr, "slower, while held"},
};
// One past the last row, so unknown names sort after the known ones.
constexpr size_t kUnknownOrder = std::size(kEffects);

// Engine key names on the left, looked up without regard to case; a key not listed goes through
// keyLabel's fallbacks.
const std::pair<const char*, const char*> kKeyLabels[] = {
    {"Semicolon", ";"},
    {"Slash", "/"},
    {"Backslash", "\\"},
    {"Hyphen", "-"},
    {"Equals", "="},
    {"Comma", ","},
    {"Period", "."},
    {"Apostrophe", "'"},
    {"Tilde", "`"},
    {"LeftBracket", "["},
    {"RightBracket", "]"},
    {"Zero", "0"},
    {"One", "1"},
    {"Two", "2"},
    {"Three", "3"},
    {"Four", "4"},
    {"Five", "5"},
    {"Six", "6"},
    {"Seven", "7"},
    {"Eight", "8"},
    {"Nine", "9"},
    {"SpaceBar", "Space"},
    {"BackSpace", "Backspace"},
    {"PageUp", "Page Up"},
    {"PageDown", "Page Down"},
    {"LeftShift", "Shift"},
    {"RightShift", "Right Shift"},
    {"LeftControl", "Ctrl"},
    {"RightControl", "Right Ctrl"},
    {"LeftAlt", "Alt"},
    {"RightAlt", "Right Alt"},
};

// Keys of a gamepad or the mouse: not the keyboard's.
bool isKeyboardKey(const std::string& key) {
  // rfind with position 0 tests for a prefix only. The last search is needed for names with the
  // word further in, such as LeftMouseButton, which the Mouse prefix misses.
  return key.rfind("Gamepad_", 0) != 0 && key.rfind("Mouse", 0) != 0 &&
         key.find("MouseButton") == std::string::npos;
}

// The effect's place in the help and its text.
std::pair<size_t, std::string> effectOf(const std::string& name, const std::string& key) {
  for (size_t i = 0; i < std::size(kEffects); ++i) {
    const Effect& effect = kEffects[i];
    // MoveForward with Down passes over the Up row and gives "drive backward"; with a key in
    // neither row it falls through to the bare name.
    if (name == effect.name && (effect.key == nullptr || engine::EqualsIgnoreCase(key, effect.key)))
      return {i, effect.what};
  }
  return {kUnknownOrder, name};
}

}  // namespace

std::string keyLabel(const std::string& key) {
  for (const auto& [name, label] : kKeyLabels) {
    if (engine::EqualsIgnoreCase(key, name))
      return label;
  }
  // A single character is shown in lower case, A as a. The cast to unsigned char keeps tolower
  // defined for negative char values.
  if (key.size() == 1)
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  return key;
}

std::vector<KeyHelpLine> keyHelpLines(const engine::UPlayerInput& input) {
  struct Entry {
    size_t order;
    std::string what;
    std::vector<std::string> keys;
  };
  std::vector<Entry> entries;
  auto add = [&entries](const std::string& name, const std::string& key) {
    if (!isKeyboardKey(key))
      return;
    auto [order, what] = effectOf(name, key);
    // Entries merge by their text, so keys from several mappings can reach one line.
    auto same = std::find_if(entries.begin(), entries.end(), [&what](const Entry& e) {
      return e.what == what;
    });
    if (same == entries.end()) {
      entries.push_back({order, what, {}});
      // push_back may reallocate the vector, so the iterator has to be taken again.
      same = entries.end() - 1;
    }
    const std::string label = keyLabel(key);
    // A key mapped in both the settings and the player's input is listed once.
    if (std::find(same->keys.begin(), same->keys.end(), label) == same->keys.end())
      same->keys.push_back(label);
  };
  const engine::UInputSettings& settings = engine::UInputSettings::Get();
  // The order of these loops sets the order of keys within a line: settings before the player's
  // own, actions before axes.
  for (const auto& mapping : settings.GetActionMappings()) add(mapping.ActionName, mapping.Key);
  for (const auto& mapping : input.GetActionMappings()) add(mapping.ActionName, mapping.Key);
  for (const auto& mapping : settings.GetAxisMappings()) add(mapping.AxisName, mapping.Key);
  for (const auto& mapping : input.GetAxisMappings()) add(mapping.AxisName, mapping.Key);
  // Unknown names share one order value, so a stable sort is what keeps them in the order they
  // were added.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.order < b.order;
  });
  std::vector<KeyHelpLine> lines;
  for (const Entry& entry : entries) {
    std::string keys;
    // Up and w become "Up or w".
    for (const std::string& key : entry.keys) keys += (keys.empty() ? "" : " or ") + key;
    lines.push_back({keys, entry.what});
  }
  return lines;
}

std::string keyHelpText(const std::vector<KeyHelpLine>& lines) {
  size_t width = 0;
  // The widest keys column sets the padding, so the subtraction below cannot go negative: with F1
  // and Page Up the width is 7, and F1 is followed by 7 spaces, Page Up by 2.
  for (const KeyHelpLine& line : lines) width = std::max(width, line.keys.size());
  std::ostringstream text;
  text << "Keys:\n";
  for (const KeyHelpLine& line : lines)
    text << "  " << line.keys << std::string(width - line.keys.size() + 2, ' ') << line.what
         << "\n";
  return text.str();
}

}  // namespace qalt
