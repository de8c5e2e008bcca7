#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/framework/game_framework.h"
#include "engine/input/input_component.h"
#include "engine/input/player_input.h"

namespace engine {

// A local player: possession, view target, HUD, input stack and console commands.
class APlayerController : public AController {
  QALT_DECLARE_CLASS(APlayerController, AController)

 public:
  APlayerController();

  void Possess(APawn* pawn) override;
  void UnPossess() override;

  // The actor the player's view follows: set explicitly, else the pawn, else the controller.
  AActor* GetViewTarget() const;
  void SetViewTarget(AActor* target) { view_target_ = target; }

  AHUD* GetHUD() const { return hud_; }
  void SetHUD(AHUD* hud) { hud_ = hud; }

  // The controller's own bindings; always processed, after the pushed components.
  UInputComponent* InputComponent = nullptr;
  // Later pushed components are processed first.
  void PushInputComponent(UInputComponent* component);
  bool PopInputComponent(UInputComponent* component);
  UPlayerInput& GetPlayerInput() { return *player_input_; }
  // Processes input for this frame (the world calls it before actors tick); nothing while the
  // controller's input is disabled.
  void ProcessPlayerInput();
  // With itself (or nullptr) as argument, turns the controller's own input on or off; with
  // another controller, as any actor.
  void EnableInput(APlayerController* player_controller) override;
  void DisableInput(APlayerController* player_controller) override;
  bool IsInputEnabled() const { return input_enabled_; }

  // Whether the mouse cursor shows over the viewport (menus turn it on).
  bool bShowMouseCursor = false;

  // Runs a console command (console variables and commands of the engine) and returns its
  // output text; with write_to_log the command and its output go to the engine log.
  std::string ConsoleCommand(const std::string& command, bool write_to_log = true);

 private:
  std::unique_ptr<UPlayerInput> player_input_;
  // Weak: a component leaves with its actor, whether or not input was disabled first.
  std::vector<TWeakObjectPtr<UInputComponent>> input_stack_;
  AActor* view_target_ = nullptr;
  AHUD* hud_ = nullptr;
  bool input_enabled_ = true;
};

}  // namespace engine
