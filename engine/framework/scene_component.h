#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/box.h"
#include "engine/core/transform.h"
#include "engine/framework/actor_component.h"

namespace engine {

// A component with a transform relative to its attach parent (or to the world when it has
// none). A change reaches at once the children that must hear of every move (primitives, whose
// place the scene needs, and the components above them). The others (a camera's captures, say)
// are not visited: each remembers which of its parent's world transforms it was worked out
// from, and works itself out again when it is read after its parent's has changed. A read gives
// exactly what a change passed down at once would have, and a vehicle moved every frame no
// longer touches the dozens of components below it before anyone reads them. Transforms are the
// game thread's: a read may bring one up to date, as a move writes them.
class USceneComponent : public UActorComponent {
  QALT_DECLARE_CLASS(USceneComponent, UActorComponent)

 public:
  const FVector& GetRelativeLocation() const { return relative_location_; }
  const FRotator& GetRelativeRotation() const {
    if (relative_rotation_stale_) {
      relative_rotation_ = relative_quat_.Rotator();
      relative_rotation_stale_ = false;
    }
    return relative_rotation_;
  }
  const FQuat& GetRelativeQuat() const { return relative_quat_; }
  const FVector& GetRelativeScale3D() const { return relative_scale_; }
  FTransform GetRelativeTransform() const;
  void SetRelativeLocation(const FVector& location);
  void SetRelativeRotation(const FRotator& rotation);
  void SetRelativeRotation(const FQuat& rotation);
  void SetRelativeLocationAndRotation(const FVector& location, const FQuat& rotation);
  void SetRelativeScale3D(const FVector& scale);
  void SetRelativeTransform(const FTransform& transform);

  const FTransform& GetComponentTransform() const {
    if (!must_update_)
      BringUpToDate();
    return component_to_world_;
  }
  FVector GetComponentLocation() const { return GetComponentTransform().Translation; }
  FRotator GetComponentRotation() const { return GetComponentTransform().Rotation.Rotator(); }
  FQuat GetComponentQuat() const { return GetComponentTransform().Rotation; }
  FVector GetComponentScale() const { return GetComponentTransform().Scale3D; }
  FVector GetForwardVector() const { return GetComponentTransform().Rotation.GetForwardVector(); }
  FVector GetRightVector() const { return GetComponentTransform().Rotation.GetRightVector(); }
  FVector GetUpVector() const { return GetComponentTransform().Rotation.GetUpVector(); }

  // World-space setters convert to the relative transform under the attach parent.
  void SetWorldLocation(const FVector& location);
  void SetWorldRotation(const FQuat& rotation);
  void SetWorldRotation(const FRotator& rotation) { SetWorldRotation(rotation.Quaternion()); }
  void SetWorldLocationAndRotation(const FVector& location, const FQuat& rotation);
  void SetWorldScale3D(const FVector& scale);
  void SetWorldTransform(const FTransform& transform);

  // Attaches under `parent` (nullptr detaches); false when that would make a cycle.
  bool AttachToComponent(USceneComponent* parent, const FAttachmentTransformRules& rules,
                         const std::string& socket_name = "");
  // Keeps the world transform.
  void DetachFromComponent();
  USceneComponent* GetAttachParent() const { return attach_parent_; }
  const std::vector<USceneComponent*>& GetAttachChildren() const { return attach_children_; }
  const std::string& GetAttachSocketName() const { return attach_socket_; }

  EComponentMobility Mobility = EComponentMobility::Movable;
  void SetMobility(EComponentMobility mobility) { Mobility = mobility; }

  bool IsVisible() const { return visible_; }
  void SetVisibility(bool visible, bool propagate_to_children = false);
  bool bHiddenInGame = false;
  void SetHiddenInGame(bool hidden) { bHiddenInGame = hidden; }

  // Velocity reported for actors without physics (engine units per second).
  FVector ComponentVelocity;
  virtual FVector GetComponentVelocity() const { return ComponentVelocity; }

  // Bounds in the component's own space; invalid for components without extent.
  virtual FBox CalcLocalBounds() const { return {}; }
  // Local bounds carried into the world.
  FBox CalcWorldBounds() const { return CalcLocalBounds().TransformBy(GetComponentTransform()); }

  // Detaches from a parent of another actor and lets children of other actors go (keeping
  // their world transforms); used when the owner leaves the world.
  void DetachFromOtherActors();

  // Recomputes the world transform from the attach parent and passes it to the children that
  // must hear of it at once; one that need not be current is worked out when next read.
  void UpdateComponentToWorld();

  // Whether every move reaches this component at once: it or one below it tells others of its
  // moves (a primitive). The world transform of one that is not may wait to be read.
  bool IsKeptCurrent() const { return must_update_; }
  // Asks ahead for what a change of the relative rotation reads and writes.
  void PrefetchRelativeMove() const {
    __builtin_prefetch(&relative_quat_);
    __builtin_prefetch(&attach_parent_);
  }

  // Whether the world transform waits to be worked out again when next read (for tests).
  bool IsComponentToWorldStale() const;

 protected:
  void OnUnregister() override;
  void OnComponentDestroyed() override;
  // Called after the world transform changed; for a component whose UpdatesOnEveryMove is
  // false, when it is next read, which may be later than the move.
  virtual void OnUpdateTransform() {}
  // Whether this component must have its world transform at once on every move of a parent
  // (a class whose OnUpdateTransform tells others of the move says so).
  virtual bool UpdatesOnEveryMove() const { return false; }

 private:
  FVector relative_location_;
  // The relative rotation as angles, worked out from relative_quat_ when first read after a
  // change made as a quaternion: a rotor turned every frame is seldom read as angles.
  mutable FRotator relative_rotation_;
  mutable bool relative_rotation_stale_ = false;
  FQuat relative_quat_;
  FVector relative_scale_ = FVector::OneVector();
  // Works the world transform out again, and first any parent's above it, when the parent's
  // has changed since.
  void BringUpToDate() const;
  // Refreshes must_update_ here and in the parents above, after attachments changed.
  void RefreshMustUpdate();
  // Makes kept_children_ again from the children and their must_update_.
  void RefreshKeptChildren();

  mutable FTransform component_to_world_;
  // Counts this component's world transforms; the parent's count its own was worked out from.
  mutable uint64_t world_serial_ = 0;
  mutable uint64_t parent_serial_seen_ = 0;
  // Seen by a component whose world transform waits to be worked out: no parent counts so far.
  static constexpr uint64_t kNoParentSerial = ~uint64_t{0};
  // Whether this component or one below it wants every move at once, and so is always current;
  // true until known, so a component attached nowhere behaves as ever.
  bool must_update_ = true;
  USceneComponent* attach_parent_ = nullptr;
  std::vector<USceneComponent*> attach_children_;
  // Those of attach_children_ that are kept current (must_update_), in the same order: a move
  // passes down to these alone, since a drone's body has a dozen children that wait to be read,
  // each a cache miss to look at.
  std::vector<USceneComponent*> kept_children_;
  std::string attach_socket_;
  bool visible_ = true;
};

}  // namespace engine
