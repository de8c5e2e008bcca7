/*
 * Works out what a local player looks at and which input components are processed each frame. A
 * change of possession drops the explicit view target, so the view falls back to the pawn or the
 * controller. ProcessPlayerInput builds a fresh priority list from the pushed components, the
 * pawn's component and the controller's own, and hands it to UPlayerInput with the pause state.
 * Console commands run against the controller's world.
 */
#include "engine/framework/player_controller.h"

#include <algorithm>

#include "engine/core/engine_log.h"
#include "engine/framework/world.h"
#include "engine/ui/console.h"

namespace engine {

QALT_IMPLEMENT_CLASS(APlayerController, "PlayerController", "Engine", [](UClass&) {})

APlayerController::APlayerController() : player_input_(std::make_unique<UPlayerInput>()) {
  CreateDefaultSubobject<USceneComponent>("TransformComponent");
  InputComponent = CreateDefaultSubobject<UInputComponent>("PC_InputComponent0");
  PrimaryActorTick.bCanEverTick = true;
  PrimaryActorTick.bTickEvenWhenPaused = true;
}

void APlayerController::Possess(APawn* pawn) {
  AController::Possess(pawn);
  // Lets the view follow the new pawn. A target chosen before possession is lost here, so
  // SetViewTarget must come after Possess to last.
  view_target_ = nullptr;
}

void APlayerController::UnPossess() {
  AController::UnPossess();
  view_target_ = nullptr;
}

AActor* APlayerController::GetViewTarget() const {
  if (IsValid(view_target_))
    return view_target_;
  if (IsValid(GetPawn()))
    return GetPawn();
  // The cast is needed because the method is const but returns a mutable actor; with this fallback
  // the result is not null.
  return const_cast<APlayerController*>(this);
}

void APlayerController::PushInputComponent(UInputComponent* component) {
  if (component == nullptr)
    return;
  // Taking out an earlier entry keeps the component in the stack once and moves it to the top:
  // pushing A, B, A leaves B, A, and A is processed first.
  PopInputComponent(component);
  input_stack_.push_back(component);
}

bool APlayerController::PopInputComponent(UInputComponent* component) {
  auto it = std::find_if(input_stack_.begin(), input_stack_.end(),
                         [component](const TWeakObjectPtr<UInputComponent>& held) {
                           // Matches a component that is pending kill too, so it can still be
                           // popped while it is being destroyed.
                           return held.GetEvenIfPendingKill() == component;
                         });
  if (it == input_stack_.end())
    return false;
  input_stack_.erase(it);
  return true;
}

void APlayerController::EnableInput(APlayerController* player_controller) {
  if (player_controller == nullptr || player_controller == this)
    input_enabled_ = true;
  else
    AActor::EnableInput(player_controller);
}

void APlayerController::DisableInput(APlayerController* player_controller) {
  if (player_controller == nullptr || player_controller == this)
    input_enabled_ = false;
  else
    AActor::DisableInput(player_controller);
}

void APlayerController::ProcessPlayerInput() {
  UWorld* world = GetWorld();
  const bool paused = world != nullptr && world->IsPaused();
  if (!input_enabled_) {
    // Keys pressed meanwhile are dropped, not fired once input comes back.
    player_input_->ProcessInputStack({}, paused);
    return;
  }
  std::vector<UInputComponent*> stack;
  // Walks backwards so that the last pushed component comes first; an entry whose weak pointer
  // yields null is skipped.
  for (auto it = input_stack_.rbegin(); it != input_stack_.rend(); ++it) {
    if (UInputComponent* component = it->Get())
      stack.push_back(component);
  }
  if (APawn* pawn = GetPawn()) {
    if (auto* pawn_input = pawn->FindComponentByClass<UInputComponent>()) {
      // The pawn's component may have been pushed already. It then keeps its pushed position and
      // is not listed a second time.
      if (std::find(stack.begin(), stack.end(), pawn_input) == stack.end()) {
        stack.push_back(pawn_input);
      }
    }
  }
  if (IsValid(InputComponent))
    stack.push_back(InputComponent);
  player_input_->ProcessInputStack(stack, paused);
}

std::string APlayerController::ConsoleCommand(const std::string& command, bool write_to_log) {
  std::string output;
  if (!IConsoleManager::Get().Exec(command, GetWorld(), output)) {
    output = "Command not recognized: " + command;
  }
  if (write_to_log) {
    EngineLog(LogEngine, ELogVerbosity::Log, "Cmd: " + command);
    if (!output.empty())
      EngineLog(LogEngine, ELogVerbosity::Log, output);
  }
  return output;
}

}  // namespace engine
