#pragma once

#include <vector>

#include "Source/Input/input_bindings.h"
#include "engine/object/object.h"

namespace qalt {

// One key of an owner: an action (handler without argument) or an axis (handler of the summed
// value). Exactly one handler is set.
template <class Owner>
struct InputBindingRow {
  const char* name;
  const char* key;
  float scale;                         // axes only
  void (Owner::*axis_handler)(float);  // axes
  void (Owner::*action_handler)();     // actions
  bool on_press;                       // actions: fire on press instead of release
};

template <class Owner>
InputBindingRow<Owner> actionRow(const char* name, const char* key, void (Owner::*handler)(),
                                 bool on_press = false) {
  return {name, key, 0.0f, nullptr, handler, on_press};
}

template <class Owner>
InputBindingRow<Owner> axisRow(const char* name, const char* key, float scale,
                               void (Owner::*handler)(float)) {
  return {name, key, scale, handler, nullptr, false};
}

// Binds the rows in order to the owner's handlers (the owner is also the actor that enables
// input). Nothing is bound outside a world with a player controller. The bindings stay with the
// controller: they reach the owner only while it exists.
template <class Owner>
void bindInputRows(Owner* owner, const std::vector<InputBindingRow<Owner>>& rows) {
  const engine::TWeakObjectPtr<Owner> target(owner);
  for (const InputBindingRow<Owner>& row : rows) {
    if (row.action_handler != nullptr) {
      auto handler = row.action_handler;
      bindActionToKey(
          row.name, row.key, owner,
          [target, handler] {
            if (Owner* live = target.Get())
              (live->*handler)();
          },
          row.on_press);
    } else {
      auto handler = row.axis_handler;
      bindAxisToKey(row.name, row.key, row.scale, owner, [target, handler](float value) {
        if (Owner* live = target.Get())
          (live->*handler)(value);
      });
    }
  }
}

// ---- The tables. Action names of the director and the recording toggle begin with a lower-case
// "i", the others with an upper-case "I"; key texts are the engine's key names. ----

// The camera director's views; Director has the eight view handlers.
template <class Director>
std::vector<InputBindingRow<Director>> cameraDirectorBindingRows() {
  return {
      actionRow<Director>("inputEventFpvView", "F", &Director::inputEventFpvView),
      actionRow<Director>("inputEventFlyWithView", "B", &Director::inputEventFlyWithView),
      actionRow<Director>("inputEventGroundView", "Backslash", &Director::inputEventGroundView),
      actionRow<Director>("inputEventManualView", "M", &Director::inputEventManualView),
      actionRow<Director>("inputEventSpringArmChaseView", "Slash",
                          &Director::inputEventSpringArmChaseView),
      actionRow<Director>("inputEventBackupView", "K", &Director::inputEventBackupView),
      actionRow<Director>("inputEventNoDisplayView", "Hyphen", &Director::inputEventNoDisplayView),
      actionRow<Director>("inputEventFrontView", "I", &Director::inputEventFrontView),
  };
}

// The HUD's panels, sub-windows, traces and recording.
template <class Hud>
std::vector<InputBindingRow<Hud>> hudBindingRows() {
  return {
      actionRow<Hud>("inputEventToggleRecording", "R", &Hud::inputEventToggleRecording),
      actionRow<Hud>("InputEventToggleReport", "Semicolon", &Hud::inputEventToggleReport),
      actionRow<Hud>("InputEventToggleHelp", "F1", &Hud::inputEventToggleHelp),
      actionRow<Hud>("InputEventToggleTrace", "T", &Hud::inputEventToggleTrace),
      actionRow<Hud>("InputEventToggleSubwindow0", "One", &Hud::inputEventToggleSubwindow0),
      actionRow<Hud>("InputEventToggleSubwindow1", "Two", &Hud::inputEventToggleSubwindow1),
      actionRow<Hud>("InputEventToggleSubwindow2", "Three", &Hud::inputEventToggleSubwindow2),
      actionRow<Hud>("InputEventToggleAll", "Zero", &Hud::inputEventToggleAll),
  };
}

// The sim mode's reset of every vehicle.
template <class SimMode>
std::vector<InputBindingRow<SimMode>> simModeBindingRows() {
  return {actionRow<SimMode>("InputEventResetAll", "BackSpace", &SimMode::reset)};
}

// What each owner calls once: the director at its start, the HUD when it starts the
// simulation (the sim mode binds its own rows at BeginPlay).
template <class Director>
void setupCameraDirectorInputBindings(Director* director) {
  bindInputRows(director, cameraDirectorBindingRows<Director>());
}
template <class Hud>
void setupHudInputBindings(Hud* hud) {
  bindInputRows(hud, hudBindingRows<Hud>());
}
}  // namespace qalt
