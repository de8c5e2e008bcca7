#pragma once

#include <string>
#include <vector>

#include "engine/core/box.h"
#include "engine/core/transform.h"
#include "engine/framework/actor_component.h"

namespace engine {

// A component with a transform relative to its attach parent (or to the world when it has
// none). The world transform is kept current: every change propagates to the attached children.
class USceneComponent : public UActorComponent {
  QALT_DECLARE_CLASS(USceneComponent, UActorComponent)

 public:
  const FVector& GetRelativeLocation() const { return relative_location_; }
  const FRotator& GetRelativeRotation() const { return relative_rotation_; }
  const FVector& GetRelativeScale3D() const { return relative_scale_; }
  FTransform GetRelativeTransform() const;
  void SetRelativeLocation(const FVector& location);
  void SetRelativeRotation(const FRotator& rotation);
  void SetRelativeRotation(const FQuat& rotation);
  void SetRelativeLocationAndRotation(const FVector& location, const FQuat& rotation);
  void SetRelativeScale3D(const FVector& scale);
  void SetRelativeTransform(const FTransform& transform);

  const FTransform& GetComponentTransform() const { return component_to_world_; }
  FVector GetComponentLocation() const { return component_to_world_.Translation; }
  FRotator GetComponentRotation() const { return component_to_world_.Rotation.Rotator(); }
  FQuat GetComponentQuat() const { return component_to_world_.Rotation; }
  FVector GetComponentScale() const { return component_to_world_.Scale3D; }
  FVector GetForwardVector() const { return component_to_world_.Rotation.GetForwardVector(); }
  FVector GetRightVector() const { return component_to_world_.Rotation.GetRightVector(); }
  FVector GetUpVector() const { return component_to_world_.Rotation.GetUpVector(); }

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
  FBox CalcWorldBounds() const { return CalcLocalBounds().TransformBy(component_to_world_); }

  // Detaches from a parent of another actor and lets children of other actors go (keeping
  // their world transforms); used when the owner leaves the world.
  void DetachFromOtherActors();

  // Recomputes the world transform from the attach parent and passes it to the children.
  void UpdateComponentToWorld();

 protected:
  void OnUnregister() override;
  void OnComponentDestroyed() override;
  // Called after the world transform changed.
  virtual void OnUpdateTransform() {}

 private:
  FVector relative_location_;
  FRotator relative_rotation_;
  FQuat relative_quat_;
  FVector relative_scale_ = FVector::OneVector();
  FTransform component_to_world_;
  USceneComponent* attach_parent_ = nullptr;
  std::vector<USceneComponent*> attach_children_;
  std::string attach_socket_;
  bool visible_ = true;
};

}  // namespace engine
