#pragma once

#include <cstdint>

#include "engine/core/vector.h"

namespace engine {

class AActor;
class UPrimitiveComponent;

// Collision channels: the first eight are the engine's built-in object and trace types; the
// rest are free for game-defined channels.
enum ECollisionChannel : uint8_t {
  ECC_WorldStatic = 0,
  ECC_WorldDynamic = 1,
  ECC_Pawn = 2,
  ECC_Visibility = 3,
  ECC_Camera = 4,
  ECC_PhysicsBody = 5,
  ECC_Vehicle = 6,
  ECC_Destructible = 7,
  ECC_GameTraceChannel1 = 14,
  ECC_MAX = 32,
};

enum ECollisionResponse : uint8_t { ECR_Ignore = 0, ECR_Overlap = 1, ECR_Block = 2 };

namespace ECollisionEnabled {
enum Type : uint8_t { NoCollision = 0, QueryOnly = 1, PhysicsOnly = 2, QueryAndPhysics = 3 };
}

enum class ETeleportType : uint8_t { None, TeleportPhysics, ResetPhysics };

namespace EEndPlayReason {
enum Type : uint8_t { Destroyed, LevelTransition, EndPlayInEditor, RemovedFromWorld, Quit };
}

enum class EComponentMobility : uint8_t { Static, Stationary, Movable };

// When in a frame an actor ticks: before the world's physics step, or after it (to see where the
// step left the bodies).
enum ETickingGroup : uint8_t { TG_PrePhysics, TG_PostPhysics };

enum class ESpawnActorCollisionHandlingMethod : uint8_t {
  Undefined,
  AlwaysSpawn,
  AdjustIfPossibleButAlwaysSpawn,
  AdjustIfPossibleButDontSpawnIfColliding,
  DontSpawnIfColliding,
};

enum class EAttachmentRule : uint8_t { KeepRelative, KeepWorld, SnapToTarget };

struct FAttachmentTransformRules {
  EAttachmentRule LocationRule = EAttachmentRule::KeepRelative;
  EAttachmentRule RotationRule = EAttachmentRule::KeepRelative;
  EAttachmentRule ScaleRule = EAttachmentRule::KeepRelative;

  static FAttachmentTransformRules KeepRelativeTransform() { return {}; }
  static FAttachmentTransformRules KeepWorldTransform() {
    return {EAttachmentRule::KeepWorld, EAttachmentRule::KeepWorld, EAttachmentRule::KeepWorld};
  }
  static FAttachmentTransformRules SnapToTargetNotIncludingScale() {
    return {EAttachmentRule::SnapToTarget, EAttachmentRule::SnapToTarget,
            EAttachmentRule::KeepWorld};
  }
  static FAttachmentTransformRules SnapToTargetIncludingScale() {
    return {EAttachmentRule::SnapToTarget, EAttachmentRule::SnapToTarget,
            EAttachmentRule::SnapToTarget};
  }
};

// The shape of an overlap query: a box by its half extent (engine units).
struct FCollisionShape {
  FVector HalfExtent;
  static FCollisionShape MakeBox(const FVector& half_extent) { return {half_extent}; }
  FVector GetBox() const { return HalfExtent; }
};

// One hit of a trace or sweep, or what a hit notification reports. A reset record means no hit
// (Time 1, everything else zero).
struct FHitResult {
  bool bBlockingHit = false;
  bool bStartPenetrating = false;
  float Time = 1.0f;
  float Distance = 0.0f;
  FVector Location;
  FVector ImpactPoint;
  FVector Normal;
  FVector ImpactNormal;
  FVector TraceStart;
  FVector TraceEnd;
  float PenetrationDepth = 0.0f;
  int32_t Item = -1;
  int32_t FaceIndex = -1;
  AActor* Actor = nullptr;
  UPrimitiveComponent* Component = nullptr;

  FHitResult() = default;
  explicit FHitResult(float time) : Time(time) {}
  AActor* GetActor() const { return Actor; }
  UPrimitiveComponent* GetComponent() const { return Component; }
  bool IsValidBlockingHit() const { return bBlockingHit && !bStartPenetrating; }
  void Reset(float time = 1.0f) { *this = FHitResult(time); }
};

}  // namespace engine
