#include "engine/input/input_component.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UInputComponent, "InputComponent", "Engine", [](UClass&) {})

void UInputComponent::BindAxis(const std::string& axis, std::function<void(float)> handler) {
  axes_.push_back({axis, std::move(handler)});
}

void UInputComponent::BindAction(const std::string& action, EInputEvent event,
                                 std::function<void()> handler) {
  actions_.push_back({action, event, std::move(handler)});
}

}  // namespace engine
