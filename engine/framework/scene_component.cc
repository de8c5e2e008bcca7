#include "engine/framework/scene_component.h"

#include <algorithm>

namespace engine {

QALT_IMPLEMENT_CLASS(USceneComponent, "SceneComponent", "Engine", [](UClass&) {})

FTransform USceneComponent::GetRelativeTransform() const {
  return {relative_quat_, relative_location_, relative_scale_};
}

void USceneComponent::SetRelativeLocation(const FVector& location) {
  relative_location_ = location;
  UpdateComponentToWorld();
}

void USceneComponent::SetRelativeRotation(const FRotator& rotation) {
  relative_rotation_ = rotation;
  relative_rotation_stale_ = false;
  relative_quat_ = rotation.Quaternion();
  UpdateComponentToWorld();
}

void USceneComponent::SetRelativeRotation(const FQuat& rotation) {
  relative_quat_ = rotation.GetNormalized();
  relative_rotation_stale_ = true;
  UpdateComponentToWorld();
}

void USceneComponent::SetRelativeLocationAndRotation(const FVector& location,
                                                     const FQuat& rotation) {
  relative_location_ = location;
  relative_quat_ = rotation.GetNormalized();
  relative_rotation_stale_ = true;
  UpdateComponentToWorld();
}

void USceneComponent::SetRelativeScale3D(const FVector& scale) {
  relative_scale_ = scale;
  UpdateComponentToWorld();
}

void USceneComponent::SetRelativeTransform(const FTransform& transform) {
  relative_location_ = transform.Translation;
  relative_quat_ = transform.Rotation.GetNormalized();
  relative_rotation_stale_ = true;
  relative_scale_ = transform.Scale3D;
  UpdateComponentToWorld();
}

void USceneComponent::SetWorldLocation(const FVector& location) {
  FTransform world = GetComponentTransform();
  world.Translation = location;
  SetWorldTransform(world);
}

void USceneComponent::SetWorldRotation(const FQuat& rotation) {
  FTransform world = GetComponentTransform();
  world.Rotation = rotation.GetNormalized();
  SetWorldTransform(world);
}

void USceneComponent::SetWorldLocationAndRotation(const FVector& location, const FQuat& rotation) {
  FTransform world = GetComponentTransform();
  world.Translation = location;
  world.Rotation = rotation.GetNormalized();
  SetWorldTransform(world);
}

void USceneComponent::SetWorldScale3D(const FVector& scale) {
  FTransform world = GetComponentTransform();
  world.Scale3D = scale;
  SetWorldTransform(world);
}

void USceneComponent::SetWorldTransform(const FTransform& transform) {
  // A move to where the component is already changes nothing below it either, and is dropped:
  // every vehicle is set to its pose each frame, most of them at rest.
  const FTransform& now = GetComponentTransform();
  if (transform.Translation == now.Translation && transform.Rotation == now.Rotation &&
      transform.Scale3D == now.Scale3D) {
    return;
  }
  if (attach_parent_ == nullptr) {
    SetRelativeTransform(transform);
  } else {
    SetRelativeTransform(transform.GetRelativeTransform(attach_parent_->GetComponentTransform()));
  }
}

bool USceneComponent::AttachToComponent(USceneComponent* parent,
                                        const FAttachmentTransformRules& rules,
                                        const std::string& socket_name) {
  for (USceneComponent* p = parent; p != nullptr; p = p->attach_parent_) {
    if (p == this)
      return false;
  }
  const FTransform world_before = GetComponentTransform();
  USceneComponent* const old_parent = attach_parent_;
  if (old_parent != nullptr) {
    auto& siblings = old_parent->attach_children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    old_parent->RefreshKeptChildren();
  }
  attach_parent_ = parent;
  attach_socket_ = parent != nullptr ? socket_name : "";
  if (parent != nullptr)
    parent->attach_children_.push_back(this);
  // The old parents may no longer need this subtree's every move, the new ones may; this one's
  // own need is known now that its class is whole.
  if (old_parent != nullptr)
    old_parent->RefreshMustUpdate();
  RefreshMustUpdate();

  FTransform relative = GetRelativeTransform();
  const FTransform kept = parent != nullptr
                              ? world_before.GetRelativeTransform(parent->GetComponentTransform())
                              : world_before;
  auto pick = [](EAttachmentRule rule, auto current, auto keep_world, auto snap) {
    switch (rule) {
      case EAttachmentRule::KeepRelative:
        return current;
      case EAttachmentRule::KeepWorld:
        return keep_world;
      case EAttachmentRule::SnapToTarget:
        return snap;
    }
    return current;
  };
  relative.Translation =
      pick(rules.LocationRule, relative.Translation, kept.Translation, FVector::ZeroVector());
  relative.Rotation = pick(rules.RotationRule, relative.Rotation, kept.Rotation, FQuat::Identity());
  relative.Scale3D = pick(rules.ScaleRule, relative.Scale3D, kept.Scale3D, FVector::OneVector());
  SetRelativeTransform(relative);
  return true;
}

void USceneComponent::DetachFromComponent() {
  if (attach_parent_ == nullptr)
    return;
  AttachToComponent(nullptr, FAttachmentTransformRules::KeepWorldTransform());
}

void USceneComponent::SetVisibility(bool visible, bool propagate_to_children) {
  visible_ = visible;
  if (propagate_to_children) {
    for (USceneComponent* child : attach_children_) child->SetVisibility(visible, true);
  }
}

void USceneComponent::UpdateComponentToWorld() {
  // One nobody needs current is worked out when read, from its parent as the parent is then, as
  // after a move of that parent: the same composition, so a read gives the same bits, and a rotor
  // turned every frame is not composed again each time. Nothing below it needs it either.
  if (!must_update_ && attach_parent_ != nullptr) {
    parent_serial_seen_ = kNoParentSerial;
    return;
  }
  const FTransform relative = GetRelativeTransform();
  if (attach_parent_ != nullptr) {
    component_to_world_ = attach_parent_->GetComponentTransform().Compose(relative);
    parent_serial_seen_ = attach_parent_->world_serial_;
  } else {
    component_to_world_ = relative;
  }
  ++world_serial_;
  OnUpdateTransform();
  // The others see the new serial when they are read.
  for (USceneComponent* child : kept_children_) child->UpdateComponentToWorld();
}

void USceneComponent::RefreshKeptChildren() {
  kept_children_.clear();
  for (USceneComponent* child : attach_children_) {
    if (child->must_update_)
      kept_children_.push_back(child);
  }
}

void USceneComponent::BringUpToDate() const {
  if (attach_parent_ == nullptr)
    return;
  attach_parent_->GetComponentTransform();
  if (attach_parent_->world_serial_ == parent_serial_seen_)
    return;
  // The composition a move passed down at once would have made, from the parent's transform as
  // it is now, which is the one that move would have used.
  component_to_world_ = attach_parent_->component_to_world_.Compose(GetRelativeTransform());
  parent_serial_seen_ = attach_parent_->world_serial_;
  ++world_serial_;
  const_cast<USceneComponent*>(this)->OnUpdateTransform();
}

bool USceneComponent::IsComponentToWorldStale() const {
  for (const USceneComponent* c = this; c->attach_parent_ != nullptr && !c->must_update_;
       c = c->attach_parent_) {
    if (c->attach_parent_->world_serial_ != c->parent_serial_seen_)
      return true;
  }
  return false;
}

void USceneComponent::RefreshMustUpdate() {
  for (USceneComponent* c = this; c != nullptr; c = c->attach_parent_) {
    bool must = c->UpdatesOnEveryMove();
    for (const USceneComponent* child : c->attach_children_) must = must || child->must_update_;
    if (must == c->must_update_ && c != this)
      return;
    // One that must be current from now on is brought up to date while it may still be stale.
    if (must && !c->must_update_)
      c->BringUpToDate();
    c->must_update_ = must;
    if (c->attach_parent_ != nullptr)
      c->attach_parent_->RefreshKeptChildren();
  }
}

void USceneComponent::OnUnregister() {
  // Children stay attached; the parent link is dropped only when the component is destroyed.
  UActorComponent::OnUnregister();
}

void USceneComponent::OnComponentDestroyed() {
  // The children move up to this component's parent, keeping where they are.
  USceneComponent* parent = attach_parent_;
  DetachFromComponent();
  const std::vector<USceneComponent*> children = attach_children_;
  for (USceneComponent* child : children) {
    child->AttachToComponent(parent, FAttachmentTransformRules::KeepWorldTransform());
  }
}

void USceneComponent::DetachFromOtherActors() {
  if (attach_parent_ != nullptr && attach_parent_->GetOwner() != GetOwner())
    DetachFromComponent();
  const std::vector<USceneComponent*> children = attach_children_;
  for (USceneComponent* child : children) {
    if (child->GetOwner() != GetOwner())
      child->DetachFromComponent();
  }
}

}  // namespace engine
