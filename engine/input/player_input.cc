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

void UPlayerInput::ProcessInputStack(const std::vector<UInputComponent*>& stack) {
  std::vector<KeyEvent> events;
  std::map<std::string, float, CaseInsensitiveLess> values;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events.swap(events_);
    values = values_;
  }
  const UInputSettings& settings = UInputSettings::Get();
  const std::vector<FInputActionKeyMapping> actions = settings.GetActionMappings();
  for (const KeyEvent& e : events) {
    for (const FInputActionKeyMapping& m : actions) {
      if (!EqualsIgnoreCase(m.Key, e.key))
        continue;
      for (UInputComponent* component : stack) {
        // Copy: a handler may bind or clear while running.
        const auto bindings = component->ActionBindings();
        for (const auto& b : bindings) {
          if (b.event == e.event && EqualsIgnoreCase(b.action, m.ActionName))
            b.handler();
        }
      }
    }
  }
  for (UInputComponent* component : stack) {
    const auto bindings = component->AxisBindings();
    for (const auto& b : bindings) {
      float value = 0.0f;
      for (const FInputAxisKeyMapping& m : settings.AxisMappingsFor(b.axis)) {
        auto it = values.find(m.Key);
        if (it != values.end())
          value += it->second * m.Scale;
      }
      b.handler(value);
    }
  }
}

}  // namespace engine
