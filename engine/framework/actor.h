#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/box.h"
#include "engine/core/transform.h"
#include "engine/framework/engine_types.h"
#include "engine/framework/scene_component.h"
#include "engine/object/object.h"

namespace engine {

class APlayerController;
class UActorComponent;
class UPrimitiveComponent;
class UWorld;

// Something placed in a world: a root component, components in creation order, tags, and the
// BeginPlay / Tick / EndPlay life. Location, rotation and scale are the root component's (zero,
// zero and one without a root). Game thread only.
class AActor : public UObject {
  QALT_DECLARE_CLASS(AActor, UObject)

 public:
  AActor();
  ~AActor() override;

  UWorld* GetWorld() const override { return world_; }
  std::string GetPathName() const override;

  // Components. CreateDefaultSubobject is for constructors; NewComponent for run time (register
  // the result with RegisterComponent). Names must be unique within the actor; an empty name
  // picks "<Class>_<n>". A taken name throws std::invalid_argument.
  template <class T>
  T* CreateDefaultSubobject(const std::string& name) {
    return static_cast<T*>(AddComponent(T::StaticClass(), name));
  }
  template <class T>
  T* NewComponent(const std::string& name = "") {
    return static_cast<T*>(AddComponent(T::StaticClass(), name));
  }
  UActorComponent* AddComponent(const UClass* cls, const std::string& name);
  const std::vector<UActorComponent*>& GetComponents() const { return components_; }
  template <class T>
  std::vector<T*> GetComponentsOfClass() const {
    std::vector<T*> out;
    for (UActorComponent* c : components_) {
      if (T* t = Cast<T>(c))
        out.push_back(t);
    }
    return out;
  }
  template <class T>
  void GetComponents(std::vector<T*>& out) const {
    out = GetComponentsOfClass<T>();
  }
  template <class T>
  T* FindComponentByClass() const {
    for (UActorComponent* c : components_) {
      if (T* t = Cast<T>(c))
        return t;
    }
    return nullptr;
  }
  // Exact, case-sensitive name.
  UActorComponent* FindComponentByName(const std::string& name) const;

  USceneComponent* GetRootComponent() const { return root_; }
  // The component must belong to this actor (or be nullptr).
  bool SetRootComponent(USceneComponent* component);

  // Tags: compared without regard to case; an empty tag never matches.
  std::vector<std::string> Tags;
  bool ActorHasTag(const std::string& tag) const;

  // Transform.
  FVector GetActorLocation() const;
  FRotator GetActorRotation() const;
  FQuat GetActorQuat() const;
  FVector GetActorScale3D() const;
  FTransform GetActorTransform() const;
  FVector GetActorForwardVector() const;
  FVector GetActorRightVector() const;
  FVector GetActorUpVector() const;
  // Engine units per second: the root's physics or component velocity.
  virtual FVector GetVelocity() const;
  // Moves the root. With sweep, the world's sweep handler stops the move at the first blocking
  // hit (filling `out_hit`); without a handler the move is made in full. False without a root.
  bool SetActorLocation(const FVector& location, bool sweep = false, FHitResult* out_hit = nullptr,
                        ETeleportType teleport = ETeleportType::None);
  bool SetActorRotation(const FRotator& rotation, ETeleportType teleport = ETeleportType::None);
  bool SetActorRotation(const FQuat& rotation, ETeleportType teleport = ETeleportType::None);
  bool SetActorLocationAndRotation(const FVector& location, const FQuat& rotation,
                                   bool sweep = false, FHitResult* out_hit = nullptr,
                                   ETeleportType teleport = ETeleportType::None);
  bool SetActorLocationAndRotation(const FVector& location, const FRotator& rotation,
                                   bool sweep = false, FHitResult* out_hit = nullptr,
                                   ETeleportType teleport = ETeleportType::None) {
    return SetActorLocationAndRotation(location, rotation.Quaternion(), sweep, out_hit, teleport);
  }
  void SetActorScale3D(const FVector& scale);
  bool SetActorTransform(const FTransform& transform, bool sweep = false,
                         FHitResult* out_hit = nullptr,
                         ETeleportType teleport = ETeleportType::None);
  void SetActorRelativeLocation(const FVector& location);
  void SetActorRelativeRotation(const FRotator& rotation);

  // Attachment of the root component.
  bool AttachToComponent(USceneComponent* parent, const FAttachmentTransformRules& rules,
                         const std::string& socket_name = "");
  bool AttachToActor(AActor* parent, const FAttachmentTransformRules& rules,
                     const std::string& socket_name = "");
  void DetachFromActor();
  AActor* GetAttachParentActor() const;

  // Bounds of the registered primitive components (only those with collision when asked),
  // optionally with the actors of child-actor components. Zero centre and extent when empty.
  void GetActorBounds(bool only_colliding_components, FVector& origin, FVector& box_extent,
                      bool include_from_child_actors = false) const;
  FBox GetComponentsBoundingBox(bool non_colliding = false,
                                bool include_from_child_actors = false) const;

  AActor* GetOwner() const { return owner_; }
  void SetOwner(AActor* owner) { owner_ = owner; }

  // Life.
  virtual void BeginPlay();
  virtual void Tick(float delta_seconds);
  virtual void EndPlay(EEndPlayReason::Type reason);
  // Called when another object hit this actor's component (engine hit arguments).
  virtual void NotifyHit(UPrimitiveComponent* my_comp, AActor* other,
                         UPrimitiveComponent* other_comp, bool self_moved,
                         const FVector& hit_location, const FVector& hit_normal,
                         const FVector& normal_impulse, const FHitResult& hit);
  bool HasActorBegunPlay() const { return begun_play_; }
  // Input from the player: the actor's input component (made on first use) goes onto the
  // controller's input stack, or comes off it again.
  virtual void EnableInput(APlayerController* player_controller);
  virtual void DisableInput(APlayerController* player_controller);
  // Marks the actor pending kill (EndPlay runs now when it had begun play); it leaves the
  // world's iteration at once and is freed, and its name released, at the next purge. True when
  // the actor is now pending kill.
  bool Destroy();

  // Ticking: pre-physics actors tick before the frame's physics step, post-physics ones after
  // it, each group in the world's actor order.
  struct FActorTickSettings {
    bool bCanEverTick = false;
    bool bStartWithTickEnabled = true;
    bool bTickEvenWhenPaused = false;
    ETickingGroup TickGroup = TG_PrePhysics;
  } PrimaryActorTick;
  // bCanEverTick is read as the actor joins the world and as its tick is switched: set it in the
  // constructor, as the engine's own actors do.
  void SetActorTickEnabled(bool enabled);
  bool IsActorTickEnabled() const { return tick_enabled_ && PrimaryActorTick.bCanEverTick; }
  // Whether a tick of the actor could do anything: its own tick is on, or it has a component
  // whose class can tick.
  bool MayTick() const { return IsActorTickEnabled() || !tick_candidates_.empty(); }
  void SetTickableWhenPaused(bool tickable) { PrimaryActorTick.bTickEvenWhenPaused = tickable; }

  void SetActorHiddenInGame(bool hidden) { hidden_ = hidden; }
  bool IsHidden() const { return hidden_; }
  // Switches query and physics collision of every primitive on or off.
  void SetActorEnableCollision(bool enabled);
  bool GetActorEnableCollision() const { return collision_enabled_; }

  // World-side steps (called by UWorld).
  void InitializeForWorld(UWorld* world);
  void RegisterAllComponents();
  void UnregisterAllComponents();
  void DispatchBeginPlay();
  void DispatchEndPlay(EEndPlayReason::Type reason);
  void TickActorAndComponents(float delta_seconds, bool world_paused);
  // Ask ahead for what TickActorAndComponents reads first, in three stages a walk of many
  // actors takes in turn: the actor's own fields, then the list of components that can tick
  // (read from those fields), then those components (read from the list).
  void PrefetchTick() const {
    __builtin_prefetch(&PrimaryActorTick);
    __builtin_prefetch(&tick_candidates_);
  }
  void PrefetchTickCandidates() const {
    if (!tick_candidates_.empty())
      __builtin_prefetch(tick_candidates_.data());
  }
  void PrefetchTickComponents() const;
  // Ask ahead for what a move of the actor (SetActorLocationAndRotation) reads first, in three
  // stages a loop over many actors' moves takes in turn, each a call or more after the one
  // before: 0 the actor's root (its own field), 1 the root component, 2 the collision scene's
  // record of it (read from the component).
  void PrefetchMove(int stage) const;
  // Frees components destroyed since the last purge.
  void PurgeDestroyedComponents();
  // Called once all components are registered at spawn, before BeginPlay.
  virtual void PostInitializeComponents() {}

 private:
  std::string UniqueComponentName(const UClass* cls, const std::string& requested) const;
  friend class UActorComponent;
  void ForgetComponent(UActorComponent* component);

  UWorld* world_ = nullptr;
  USceneComponent* root_ = nullptr;
  AActor* owner_ = nullptr;
  std::vector<std::unique_ptr<UActorComponent>> owned_;
  std::vector<UActorComponent*> components_;
  // Those of components_ that can ever tick, in the same order.
  std::vector<UActorComponent*> tick_candidates_;
  // The room of the last tick's list of ticking components, kept for the next.
  std::vector<UActorComponent*> ticking_;
  bool begun_play_ = false;
  bool purge_due_ = false;  // a component was destroyed since the last purge
  bool tick_enabled_ = true;
  bool hidden_ = false;
  bool collision_enabled_ = true;
};

}  // namespace engine
