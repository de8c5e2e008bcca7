/*
 * Ties a key to a handler in two steps that share one name: the key mapping goes to the
 * controller's player input, the handler to its input component. Both binders first look up the
 * controller through the owner's world and return -1 before changing anything if the controller or
 * its input component is null.
 */
#include "Source/Input/input_bindings.h"

#include "engine/framework/actor.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/input/input_settings.h"

namespace qalt {

engine::APlayerController* firstPlayerControllerOf(const engine::AActor* owner) {
  engine::UWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  return world != nullptr ? world->GetFirstPlayerController() : nullptr;
}

int bindActionToKey(const std::string& action, const std::string& key, engine::AActor* owner,
                    std::function<void()> handler, bool on_press) {
  engine::APlayerController* controller = firstPlayerControllerOf(owner);
  if (controller == nullptr || controller->InputComponent == nullptr)
    return -1;
  // The owner is non-null here, because a null owner yields a null controller and has already
  // returned.
  owner->EnableInput(controller);
  engine::FInputActionKeyMapping mapping;
  mapping.ActionName = action;
  mapping.Key = key;
  controller->GetPlayerInput().AddActionMapping(mapping);
  return controller->InputComponent
      ->BindAction(action, on_press ? engine::IE_Pressed : engine::IE_Released, std::move(handler))
      .Handle;
}

int bindAxisToKey(const std::string& axis, const std::string& key, float scale,
                  engine::AActor* owner, std::function<void(float)> handler) {
  engine::APlayerController* controller = firstPlayerControllerOf(owner);
  if (controller == nullptr || controller->InputComponent == nullptr)
    return -1;
  engine::FInputAxisKeyMapping mapping;
  mapping.AxisName = axis;
  mapping.Key = key;
  mapping.Scale = scale;
  controller->GetPlayerInput().AddAxisMapping(mapping);
  // The scale lives in the key mapping, so the handler is bound by axis name alone.
  return controller->InputComponent->BindAxis(axis, std::move(handler)).Handle;
}

}  // namespace qalt
