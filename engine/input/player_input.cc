#include "engine/input/player_input.h"

#include "engine/input/input_settings.h"

namespace engine {

void UPlayerInput::InjectKeyPressed(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  float& v = values_[key];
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

// Counts one more add; true when the mapping is new.
template <class Mapping>
bool CountAdd(std::vector<std::pair<Mapping, int>>& counts, const Mapping& mapping) {
  for (auto& [m, n] : counts) {
    if (SameMapping(m, mapping)) {
      ++n;
      return false;
    }
  }
  counts.emplace_back(mapping, 1);
  return true;
}

// Counts one removal; true when no add is left.
template <class Mapping>
bool CountRemove(std::vector<std::pair<Mapping, int>>& counts, const Mapping& mapping) {
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (SameMapping(it->first, mapping)) {
      if (--it->second > 0)
        return false;
      counts.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

void UPlayerInput::AddAxisMapping(const FInputAxisKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (CountAdd(axis_counts_, mapping))
    mappings_.AddAxisMapping(mapping);
}

void UPlayerInput::AddActionMapping(const FInputActionKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (CountAdd(action_counts_, mapping))
    mappings_.AddActionMapping(mapping);
}

void UPlayerInput::RemoveAxisMapping(const FInputAxisKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (CountRemove(axis_counts_, mapping))
    mappings_.RemoveAxisMapping(mapping);
}

void UPlayerInput::RemoveActionMapping(const FInputActionKeyMapping& mapping) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (CountRemove(action_counts_, mapping))
    mappings_.RemoveActionMapping(mapping);
}

std::vector<FInputAxisKeyMapping> UPlayerInput::GetAxisMappings() const {
  return mappings_.GetAxisMappings();
}

std::vector<FInputActionKeyMapping> UPlayerInput::GetActionMappings() const {
  return mappings_.GetActionMappings();
}

void UPlayerInput::ProcessInputStack(const std::vector<UInputComponent*>& stack, bool paused) {
  std::vector<KeyEvent> events;
  std::map<std::string, float, CaseInsensitiveLess> values;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events.swap(events_);
    values = values_;
  }
  const UInputSettings& settings = UInputSettings::Get();
  std::vector<FInputActionKeyMapping> actions = settings.GetActionMappings();
  for (const auto& m : mappings_.GetActionMappings()) actions.push_back(m);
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
  for (UInputComponent* component : stack) {
    const auto bindings = component->AxisBindings();
    for (const auto& b : bindings) {
      if (paused && !b.bExecuteWhenPaused)
        continue;
      std::vector<FInputAxisKeyMapping> mapped = settings.AxisMappingsFor(b.axis);
      for (const auto& m : mappings_.AxisMappingsFor(b.axis)) mapped.push_back(m);
      float value = 0.0f;
      for (const FInputAxisKeyMapping& m : mapped) {
        auto it = values.find(m.Key);
        if (it != values.end())
          value += it->second * m.Scale;
      }
      b.handler(value);
    }
  }
}

}  // namespace engine
