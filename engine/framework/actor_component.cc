/*
 * Carries a component through registration, activation, play and destruction, with a flag
 * recording each state. Registration needs an owner that is already in a world; it can then
 * activate the component and, when the owner is in play, begin its play. Destruction ends play,
 * unregisters, and finally has the owner forget the component.
 */
#include "engine/framework/actor_component.h"

#include "engine/core/strings.h"
#include "engine/framework/actor.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UActorComponent, "ActorComponent", "Engine", [](UClass&) {})

UWorld* UActorComponent::GetWorld() const {
  return owner_ != nullptr ? owner_->GetWorld() : nullptr;
}

std::string UActorComponent::GetPathName() const {
  return owner_ != nullptr ? owner_->GetPathName() + "." + GetName() : GetName();
}

void UActorComponent::RegisterComponent() {
  if (registered_ || IsPendingKill() || owner_ == nullptr || owner_->GetWorld() == nullptr) {
    return;
  }
  // Set before OnRegister, so a RegisterComponent call from inside the hook returns at once
  // instead of recursing.
  registered_ = true;
  OnRegister();
  // Unregistering leaves active_ set, so registering again does not run OnActivated a second time.
  if (bAutoActivate && !active_)
    Activate();
  // A component made during play joins play at once.
  if (owner_->HasActorBegunPlay() && !begun_play_)
    BeginPlay();
}

void UActorComponent::UnregisterComponent() {
  if (!registered_)
    return;
  OnUnregister();
  registered_ = false;
}

void UActorComponent::DestroyComponent() {
  if (IsPendingKill())
    return;
  if (begun_play_)
    EndPlay(EEndPlayReason::Destroyed);
  UnregisterComponent();
  OnComponentDestroyed();
  MarkPendingKill();
  if (owner_ != nullptr)
    owner_->ForgetComponent(this);
}

void UActorComponent::Activate(bool reset) {
  if (active_ && !reset)
    return;
  active_ = true;
  OnActivated(reset);
}

void UActorComponent::Deactivate() {
  active_ = false;
}

void UActorComponent::SetActive(bool active, bool reset) {
  if (active) {
    Activate(reset);
  } else {
    Deactivate();
  }
}

void UActorComponent::TickComponent(float /*delta_seconds*/) {}

bool UActorComponent::ComponentHasTag(const std::string& tag) const {
  if (tag.empty())
    return false;
  for (const std::string& t : ComponentTags) {
    if (EqualsIgnoreCase(t, tag))
      return true;
  }
  return false;
}

// Overrides must call this base version: while the flag stays false, DestroyComponent skips
// EndPlay.
void UActorComponent::BeginPlay() {
  begun_play_ = true;
}

void UActorComponent::EndPlay(EEndPlayReason::Type /*reason*/) {
  begun_play_ = false;
}

}  // namespace engine
