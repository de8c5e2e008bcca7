/*
 * Stores axis and action bindings in two vectors and numbers both from one rising counter, so an
 * axis and an action never share a handle and removing a binding does not free its number for
 * reuse.
 */
#include "engine/input/input_component.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UInputComponent, "InputComponent", "Engine", [](UClass&) {})

UInputComponent::AxisBinding& UInputComponent::BindAxis(const std::string& axis,
                                                        std::function<void(float)> handler) {
  AxisBinding binding;
  binding.axis = axis;
  binding.handler = std::move(handler);
  binding.Handle = next_handle_++;
  axes_.push_back(std::move(binding));
  return axes_.back();
}

UInputComponent::ActionBinding& UInputComponent::BindAction(const std::string& action,
                                                            EInputEvent event,
                                                            std::function<void()> handler) {
  ActionBinding binding;
  binding.action = action;
  binding.event = event;
  binding.handler = std::move(handler);
  binding.Handle = next_handle_++;
  actions_.push_back(std::move(binding));
  return actions_.back();
}

bool UInputComponent::RemoveAxisBinding(int handle) {
  for (auto it = axes_.begin(); it != axes_.end(); ++it) {
    if (it->Handle == handle) {
      // Erasing invalidates the iterator, so the loop has to end here; handles are unique, so no
      // other match remains.
      axes_.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace engine
