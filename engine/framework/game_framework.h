#pragma once

#include <string>

#include "engine/framework/actor.h"

namespace engine {

class AController;
class APlayerController;
class UClass;

// Per-level settings: engine units per metre and the time dilation applied to every tick.
class AWorldSettings : public AActor {
  QALT_DECLARE_CLASS(AWorldSettings, AActor)

 public:
  float WorldToMeters = 100.0f;
  float TimeDilation = 1.0f;
  // Gravity of simulated bodies, engine units per second squared; 0 means the default.
  float GlobalGravityZ = 0.0f;
  float GetGravityZ() const { return GlobalGravityZ != 0.0f ? GlobalGravityZ : kDefaultGravityZ; }
  static constexpr float kDefaultGravityZ = -980.0f;
  // The game mode class the level plays with (nullptr: the engine default).
  UClass* DefaultGameMode = nullptr;
  // Clamped as the engine clamps time dilation.
  float GetEffectiveTimeDilation() const;
};

// An actor a controller can possess.
class APawn : public AActor {
  QALT_DECLARE_CLASS(APawn, AActor)

 public:
  AController* GetController() const { return controller_; }
  bool IsPlayerControlled() const;
  virtual void PossessedBy(AController* controller) { controller_ = controller; }
  virtual void UnPossessed() { controller_ = nullptr; }

 private:
  AController* controller_ = nullptr;
};

// Base of the things that possess pawns.
class AController : public AActor {
  QALT_DECLARE_CLASS(AController, AActor)

 public:
  virtual void Possess(APawn* pawn);
  virtual void UnPossess();
  APawn* GetPawn() const { return pawn_; }

 private:
  APawn* pawn_ = nullptr;
};

// The heads-up display actor of a player; spawned by the game mode for its player controller.
class AHUD : public AActor {
  QALT_DECLARE_CLASS(AHUD, AActor)

 public:
  APlayerController* PlayerOwner = nullptr;
  APlayerController* GetOwningPlayerController() const { return PlayerOwner; }
};

// Where players start.
class APlayerStart : public AActor {
  QALT_DECLARE_CLASS(APlayerStart, AActor)

 public:
  APlayerStart();
};

// The rules of play: which HUD, player controller and default pawn a player gets.
class AGameModeBase : public AActor {
  QALT_DECLARE_CLASS(AGameModeBase, AActor)

 public:
  AGameModeBase();
  UClass* DefaultPawnClass = nullptr;
  UClass* HUDClass = nullptr;
  UClass* PlayerControllerClass = nullptr;

  // Spawns the player controller, its HUD and, with a default pawn class, a pawn at the first
  // player start that the controller possesses. Called by the world before BeginPlay.
  virtual APlayerController* SpawnPlayer();
};

}  // namespace engine
