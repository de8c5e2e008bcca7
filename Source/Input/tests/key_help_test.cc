/*
 * Checks how key bindings become the key help: bindings go into a player input, keyHelpLines turns
 * them into ordered pairs of key label and effect, and keyHelpText lays those pairs out as text.
 * The first test takes mixed action and axis bindings through both steps; the second checks key
 * labels by themselves.
 */
#include "Source/Input/key_help.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/input/input_settings.h"
#include "engine/input/player_input.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

engine::FInputActionKeyMapping action(const std::string& name, const std::string& key) {
  engine::FInputActionKeyMapping mapping;
  mapping.ActionName = name;
  mapping.Key = key;
  return mapping;
}

engine::FInputAxisKeyMapping axis(const std::string& name, const std::string& key, float scale) {
  engine::FInputAxisKeyMapping mapping;
  mapping.AxisName = name;
  mapping.Key = key;
  mapping.Scale = scale;
  return mapping;
}

// Compares both parts of a help line; inside ElementsAre this also pins the order and number of
// lines, so an extra line fails the test.
MATCHER_P2(Line, keys, what, "") {
  return arg.keys == keys && arg.what == what;
}

TEST(KeyHelp, ListsTheBoundKeysInTheHelpsOrderWithTheirEffects) {
  engine::UInputSettings::Get().Clear();
  engine::UPlayerInput input;
  // As the sim mode, the car and the HUD bind them: in another order than the help's.
  input.AddActionMapping(action("InputEventResetAll", "BackSpace"));
  input.AddAxisMapping(axis("MoveForward", "Up", 1));
  // The sign of the scale picks the effect: 1 gives "drive forward" and -1 "drive backward" for
  // the same axis name.
  input.AddAxisMapping(axis("MoveForward", "Down", -1));
  input.AddActionMapping(action("Handbrake", "End"));
  // Bound to the same effect as Up, yet the expected line reads "Up" alone: this gamepad key stays
  // out of the help.
  input.AddAxisMapping(axis("MoveForward", "Gamepad_RightTriggerAxis", 1));
  input.AddActionMapping(action("InputEventToggleReport", "Semicolon"));
  input.AddActionMapping(action("inputEventFpvView", "F"));
  input.AddActionMapping(action("InputEventToggleSubwindow0", "One"));
  // A name without its own wording is still listed, last and under the name itself.
  input.AddActionMapping(action("SomethingNew", "PageUp"));
  // Two owners mapping keys to one effect share its line.
  input.AddAxisMapping(axis("inputManualForward", "Up", 1));
  input.AddAxisMapping(axis("inputManualForward", "W", 1));
  EXPECT_THAT(keyHelpLines(input),
              ElementsAre(Line("f", "first-person view"), Line(";", "show or hide the report"),
                          Line("1", "show or hide sub-window 1"),
                          Line("Backspace", "reset every vehicle"), Line("Up", "drive forward"),
                          Line("Down", "drive backward"), Line("End", "handbrake, while held"),
                          Line("Up or w", "move forward"), Line("Page Up", "SomethingNew")));
  const std::string text = keyHelpText(keyHelpLines(input));
  EXPECT_THAT(text, HasSubstr("Keys:\n"));
  // Labels fill a column of 11 characters: "Page Up" takes four spaces after it and "f" takes ten,
  // which leaves two after the widest, "Backspace".
  EXPECT_THAT(text, HasSubstr("  Page Up    SomethingNew\n"));
  EXPECT_THAT(text, HasSubstr("  f          first-person view\n"));
}

TEST(KeyHelp, KeysReadAsOnTheKeyboard) {
  const std::pair<const char*, const char*> cases[] = {
      {"Semicolon", ";"}, {"Backslash", "\\"},    {"Hyphen", "-"},
      {"Zero", "0"},      {"SpaceBar", "Space"},  {"F1", "F1"},
      {"M", "m"},         {"LeftShift", "Shift"}, {"PageDown", "Page Down"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(keyLabel(key), label) << key;
}

}  // namespace
}  // namespace qalt
