#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/strings.h"
#include "engine/input/input_component.h"
#include "engine/input/input_settings.h"

namespace engine {

// The input state of one player: key and axis values fed by an input driver (the scripted
// injection of tests, a joystick reader), turned into handler calls once per frame. The
// injection calls are safe from any thread; processing runs on the game thread.
class UPlayerInput {
 public:
  // A digital key goes down or up; one press and one release event is queued per change.
  void InjectKeyPressed(const std::string& key);
  void InjectKeyReleased(const std::string& key);
  // An analog key (or a key held at a value); held until changed.
  void InjectAxis(const std::string& key, float value);
  float GetKeyValue(const std::string& key) const;
  bool IsPressed(const std::string& key) const;

  // The player's own mappings, used together with the project's (UInputSettings), in the order
  // they were first added. An identical mapping is kept once, counting its adds: an axis mapping
  // goes when as many removals came, so two owners binding the same key each keep it while they
  // need it.
  void AddAxisMapping(const FInputAxisKeyMapping& mapping);
  void AddActionMapping(const FInputActionKeyMapping& mapping);
  void RemoveAxisMapping(const FInputAxisKeyMapping& mapping);
  std::vector<FInputAxisKeyMapping> GetAxisMappings() const;
  std::vector<FInputActionKeyMapping> GetActionMappings() const;

  // Fires the queued action events, then every bound axis with the sum of its mapped keys'
  // values times their scales. Components are visited in the given order. The axes read the
  // player's mappings as the action handlers left them. While paused only bindings that execute
  // when paused fire; the events are used up either way.
  void ProcessInputStack(const std::vector<UInputComponent*>& stack, bool paused = false);

 private:
  struct KeyEvent {
    std::string key;
    EInputEvent event;
  };
  mutable std::mutex mutex_;
  std::map<std::string, float, CaseInsensitiveLess> values_;
  std::vector<KeyEvent> events_;
  // The player's own mappings, each with its number of adds.
  std::vector<std::pair<FInputAxisKeyMapping, int>> axis_counts_;
  std::vector<std::pair<FInputActionKeyMapping, int>> action_counts_;
};

}  // namespace engine
