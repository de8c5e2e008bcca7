#include "engine/framework/simple_components.h"

#include <variant>

#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/framework/actor.h"
#include "engine/framework/world.h"

namespace engine {

QALT_IMPLEMENT_CLASS(URotatingMovementComponent, "RotatingMovementComponent", "Engine",
                     [](UClass& c) {
                       c.AddProperty(
                           MakeProperty("bRotationInLocalSpace",
                                        &URotatingMovementComponent::bRotationInLocalSpace));
                     })
QALT_IMPLEMENT_CLASS(UTextRenderComponent, "TextRenderComponent", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("Text", &UTextRenderComponent::Text));
  c.AddProperty(MakeProperty("WorldSize", &UTextRenderComponent::WorldSize));
})
QALT_IMPLEMENT_CLASS(UAudioComponent, "AudioComponent", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(USpringArmComponent, "SpringArmComponent", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("TargetArmLength", &USpringArmComponent::TargetArmLength));
  c.AddProperty(
      MakeProperty("bUsePawnControlRotation", &USpringArmComponent::bUsePawnControlRotation));
  c.AddProperty(MakeProperty("bDoCollisionTest", &USpringArmComponent::bDoCollisionTest));
  c.AddProperty(MakeProperty("bEnableCameraLag", &USpringArmComponent::bEnableCameraLag));
  c.AddProperty(MakeProperty("CameraLagSpeed", &USpringArmComponent::CameraLagSpeed));
})
// "ChildActorClass" takes a blueprint, whose generated class the child is made of.
QALT_IMPLEMENT_CLASS(UChildActorComponent, "ChildActorComponent", "Engine", [](UClass& c) {
  FPropertyInfo info;
  info.name = "ChildActorClass";
  info.type = EValueType::Object;
  info.get = [](const UObject&) {
    return FValue(static_cast<UObject*>(nullptr));
  };
  info.set = [](UObject& self, const FValue& v) {
    UObject* const* object = std::get_if<UObject*>(&v);
    auto* blueprint = object != nullptr ? Cast<UBlueprint>(*object) : nullptr;
    dynamic_cast<UChildActorComponent&>(self).SetChildActorClass(
        blueprint != nullptr ? LoadClass(blueprint->GetPathName()) : nullptr);
  };
  c.AddProperty(info);
})

URotatingMovementComponent::URotatingMovementComponent() {
  bCanEverTick = true;
}

void URotatingMovementComponent::PrefetchTick() const {
  // A drone's four rotors turn their propellers each frame, each a cache miss to reach.
  if (UpdatedComponent != nullptr)
    UpdatedComponent->PrefetchRelativeMove();
}

void URotatingMovementComponent::TickComponent(float delta_seconds) {
  USceneComponent* target = UpdatedComponent;
  if (target == nullptr && GetOwner() != nullptr)
    target = GetOwner()->GetRootComponent();
  // Not turning (a rotor at rest), it moves nothing.
  if (target == nullptr || !IsActive() || RotationRate == FRotator())
    return;
  const FQuat delta = (RotationRate * delta_seconds).Quaternion();
  // A turn in its own space is the same turn of its place under its parent (parent * relative *
  // delta), so one whose world transform nobody needs at once (a rotor's propeller, which has no
  // shape) turns there, and its world transform is worked out when read. Through world space
  // each frame cost a composition with the parent's, its inverse and another composition.
  if (bRotationInLocalSpace && PivotTranslation == FVector::ZeroVector() &&
      target->GetAttachParent() != nullptr && !target->IsKeptCurrent()) {
    target->SetRelativeRotation(target->GetRelativeQuat() * delta);
    return;
  }
  const FQuat current = target->GetComponentQuat();
  const FQuat next = bRotationInLocalSpace ? current * delta : delta * current;
  if (PivotTranslation == FVector::ZeroVector()) {
    target->SetWorldRotation(next);
    return;
  }
  // Turn about the pivot: keep the pivot point where it is.
  const FVector pivot = target->GetComponentLocation() + current.RotateVector(PivotTranslation);
  target->SetWorldLocationAndRotation(pivot - next.RotateVector(PivotTranslation), next);
}

void UAudioComponent::Play(float start_time) {
  playing_ = true;
  start_time_ = start_time;
}

void UAudioComponent::Stop() {
  playing_ = false;
}

float UAudioComponent::GetFloatParameter(const std::string& name) const {
  auto it = float_params_.find(name);
  return it == float_params_.end() ? 0.0f : it->second;
}

void UChildActorComponent::SetChildActorClass(UClass* cls) {
  child_class_ = cls;
  if (IsRegistered())
    CreateChildActor();
}

void UChildActorComponent::CreateChildActor() {
  DestroyChildActor();
  UWorld* world = GetWorld();
  if (world == nullptr || child_class_ == nullptr)
    return;
  FActorSpawnParameters params;
  params.Owner = GetOwner();
  child_ = world->SpawnActor(child_class_, GetComponentTransform(), params);
  if (child_ != nullptr) {
    child_->AttachToComponent(this, FAttachmentTransformRules::SnapToTargetNotIncludingScale());
  }
}

void UChildActorComponent::DestroyChildActor() {
  if (child_ != nullptr)
    child_->Destroy();
  child_ = nullptr;
}

void UChildActorComponent::OnRegister() {
  USceneComponent::OnRegister();
  if (child_class_ != nullptr && child_ == nullptr)
    CreateChildActor();
}

void UChildActorComponent::OnUnregister() {
  DestroyChildActor();
  USceneComponent::OnUnregister();
}

}  // namespace engine
