/*
 * Sets up a player in a world and keeps controllers and pawns paired one to one. SpawnPlayer
 * creates the controller first, because the HUD is owned by it and the pawn is possessed by it.
 * Possess breaks the old links on both sides before making the new one.
 */
#include "engine/framework/game_framework.h"

#include <algorithm>

#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"

namespace engine {

QALT_IMPLEMENT_CLASS(AWorldSettings, "WorldSettings", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("WorldToMeters", &AWorldSettings::WorldToMeters));
  c.AddProperty(MakeProperty("TimeDilation", &AWorldSettings::TimeDilation));
})
QALT_IMPLEMENT_CLASS(APawn, "Pawn", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(AController, "Controller", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(AHUD, "HUD", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(APlayerStart, "PlayerStart", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(AGameModeBase, "GameModeBase", "Engine", [](UClass&) {})

float AWorldSettings::GetEffectiveTimeDilation() const {
  // A setting of 0 gives 0.0001 and one of 50 gives 20, so zero or negative values still yield a
  // small positive rate.
  return std::clamp(TimeDilation, 0.0001f, 20.0f);
}

bool APawn::IsPlayerControlled() const {
  return Cast<APlayerController>(controller_) != nullptr;
}

void AController::Possess(APawn* pawn) {
  if (pawn_ == pawn)
    return;
  // Runs before the null check, so Possess(nullptr) just releases the current pawn.
  UnPossess();
  if (pawn == nullptr)
    return;
  // Without this the former controller would still point at a pawn it no longer controls.
  if (AController* previous = pawn->GetController())
    previous->UnPossess();
  pawn_ = pawn;
  pawn->PossessedBy(this);
}

void AController::UnPossess() {
  if (pawn_ == nullptr)
    return;
  APawn* pawn = pawn_;
  // Cleared before the pawn is told, so a nested UnPossess returns at once.
  pawn_ = nullptr;
  pawn->UnPossessed();
}

APlayerStart::APlayerStart() {
  CreateDefaultSubobject<USceneComponent>("CollisionCapsule");
}

AGameModeBase::AGameModeBase() {
  HUDClass = AHUD::StaticClass();
  PlayerControllerClass = APlayerController::StaticClass();
}

APlayerController* AGameModeBase::SpawnPlayer() {
  UWorld* world = GetWorld();
  if (world == nullptr)
    return nullptr;
  UClass* pc_class =
      PlayerControllerClass != nullptr ? PlayerControllerClass : APlayerController::StaticClass();
  // The controller, and so the default view target, stands at the first player start.
  FTransform start;
  const auto starts = world->GetActorsOfClass<APlayerStart>();
  // With several starts the first in the list is used; with none, the default transform stands.
  if (!starts.empty())
    start = starts.front()->GetActorTransform();
  auto* pc = Cast<APlayerController>(world->SpawnActor(pc_class, start));
  if (pc == nullptr)
    return nullptr;
  // A null HUD or pawn class skips that actor, while a null controller class falls back to
  // APlayerController.
  if (HUDClass != nullptr) {
    FActorSpawnParameters params;
    params.Owner = pc;
    if (auto* hud = Cast<AHUD>(world->SpawnActor(HUDClass, FTransform(), params))) {
      hud->PlayerOwner = pc;
      pc->SetHUD(hud);
    }
  }
  if (DefaultPawnClass != nullptr) {
    if (auto* pawn = Cast<APawn>(world->SpawnActor(DefaultPawnClass, start)))
      pc->Possess(pawn);
  }
  return pc;
}

}  // namespace engine
