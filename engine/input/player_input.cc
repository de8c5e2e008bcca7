/*
 * Keeps a player's key values, queued key events and mappings behind one mutex and turns them into
 * handler calls. Injection writes the values and the queue; ProcessInputStack takes the queue and
 * a copy of the values, runs the action handlers and then the axis handlers. The handlers run with
 * the mutex released, so they may inject keys or change mappings without a deadlock. What they
 * inject is seen by the next call.
 */
#include "engine/input/player_input.h"

#include "engine/input/input_settings.h"

namespace engine {

void UPlayerInput::InjectKeyPressed(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  float& v = values_[key];
  // A key that already has a value, even one set by InjectAxis, queues no second press.
  if (v != 0.0f)
    return;
  v = 1.0f;
  events_.push_back({key, IE_Pressed});
}

void UPlayerInput::InjectKeyReleased(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || it->second == 0.0f)
    return;
  it->second = 0.0f;
  events_.push_back({key, IE_Released});
}

void UPlayerInput::InjectAxis(const std::string& key, float value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No event is queued here, so a key moved this way drives axis bindings but fires no action.
  values_[key] = value;
}

float UPlayerInput::GetKeyValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? 0.0f : it->second;
}

bool UPlayerInput::IsPressed(const std::string& key) const {
  return GetKeyValue(key) != 0.0f;
}

namespace {

// Counts one more add; a new mapping goes last.
template <class Mapping>
void CountAdd(std::vector<std::pair<Mapping, int>>& counts, const Mapping& mapping) {
  for (auto& [m, n] : counts) {
    // The mapping keeps its first place in the list, which is also the order the getters return.
    if (SameMapping(m, mapping)) {
      ++n;
      return;
    }
  }
  counts.emplace_back(mapping, 1);
}

template <class Mapping>
std::vector<Mapping> MappingsOf(const std::vector<std::pair<Mapping, int>>& counts) {
  std::vector<Mapping> mappings;
  for (const auto& counted : counts) mappings.push_back(counted.first);
  return mappings;
}

// Counts one removal; the mapping goes when no add is left.
template <class Mapping>
void CountRemove(std::vector<std::pair<Mapping, int>>& counts, const Mapping& mapping) {
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (SameMapping(it->first, mapping)) {
      // After two adds the first removal leaves 1 and the mapping stays; the second reaches 0 and
      // erases it. The loop must end here because erase invalidates the iterator. Removing an
      // unknown mapping does nothing.
      if (--it->second == 0)
        counts.erase(it);
      return;
    }
  }
}

}  // namespace

void UPlayerInput::AddAxisMapping(const FInputAxisKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  CountAdd(axis_counts_, mapping);
}

void UPlayerInput::AddActionMapping(const FInputActionKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  CountAdd(action_counts_, mapping);
}

void UPlayerInput::RemoveAxisMapping(const FInputAxisKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  CountRemove(axis_counts_, mapping);
}

std::vector<FInputAxisKeyMapping> UPlayerInput::GetAxisMappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return MappingsOf(axis_counts_);
}

std::vector<FInputActionKeyMapping> UPlayerInput::GetActionMappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return MappingsOf(action_counts_);
}

void UPlayerInput::ProcessInputStack(const std::vector<UInputComponent*>& stack, bool paused) {
  const UInputSettings& settings = UInputSettings::Get();
  std::vector<KeyEvent> events;
  std::vector<FInputActionKeyMapping> player_actions;
  std::map<std::string, float, CaseInsensitiveLess> values;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap empties the queue under the lock, so each event is handled by one call. A key
    // pressed and released between two calls still fires both events, though its copied value is
    // already 0.
    events.swap(events_);
    values = values_;
    // The action mappings, strings every one, matter only to a frame with key events, which
    // most frames have none of.
    if (!events.empty()) {
      for (const auto& counted : action_counts_) player_actions.push_back(counted.first);
    }
  }
  std::vector<FInputActionKeyMapping> actions;
  if (!events.empty()) {
    actions = settings.GetActionMappings();
    // Project mappings come before the player's, and a binding runs once for each mapping that
    // matches the event.
    actions.insert(actions.end(), player_actions.begin(), player_actions.end());
  }
  for (const KeyEvent& e : events) {
    for (const FInputActionKeyMapping& m : actions) {
      if (!EqualsIgnoreCase(m.Key, e.key))
        continue;
      for (UInputComponent* component : stack) {
        // Copy: a handler may bind or clear while running.
        const auto bindings = component->ActionBindings();
        for (const auto& b : bindings) {
          if (paused && !b.bExecuteWhenPaused)
            continue;
          if (b.event == e.event && EqualsIgnoreCase(b.action, m.ActionName))
            b.handler();
        }
      }
    }
  }
  // Read once the actions ran: an action handler may have mapped the keys of axes it bound.
  const std::vector<FInputAxisKeyMapping> player_axes = GetAxisMappings();
  for (UInputComponent* component : stack) {
    const auto bindings = component->AxisBindings();
    for (const auto& b : bindings) {
      if (paused && !b.bExecuteWhenPaused)
        continue;
      std::vector<FInputAxisKeyMapping> mapped = settings.AxisMappingsFor(b.axis);
      for (const FInputAxisKeyMapping& m : player_axes) {
        if (EqualsIgnoreCase(m.AxisName, b.axis))
          mapped.push_back(m);
      }
      float value = 0.0f;
      for (const FInputAxisKeyMapping& m : mapped) {
        // A key that was never injected has no entry and adds nothing. With W at scale 1 and S at
        // scale -1 both held, the sum is 1 - 1 = 0.
        auto it = values.find(m.Key);
        if (it != values.end())
          value += it->second * m.Scale;
      }
      // Called on a sum of 0 too, so a handler learns that its keys came up.
      b.handler(value);
    }
  }
}

}  // namespace engine
