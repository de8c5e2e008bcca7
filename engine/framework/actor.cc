/*
 * Gives an actor its parts, its place and its life in a world. The actor owns its components
 * through owned_, while components_, tick_candidates_ and root_ only point at them. Place, scale
 * and attachment live in the root component, so an actor without one reports neutral values and
 * cannot be moved. ForgetComponent takes a component out of the working lists at once, and
 * PurgeDestroyedComponents frees it later, so loops over copied lists can finish in between.
 * Ticking happens only between DispatchBeginPlay and DispatchEndPlay, which begun_play_ marks.
 */
#include "engine/framework/actor.h"

#include <algorithm>
#include <stdexcept>

#include "engine/assets/object_store.h"
#include "engine/core/prefetch.h"
#include "engine/core/strings.h"
#include "engine/framework/actor_component.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/world.h"

namespace engine {

QALT_IMPLEMENT_CLASS(AActor, "Actor", "Engine", [](UClass&) {})

AActor::AActor() = default;

// The store is told to release by owner pointer while the components still exist; owned_ itself is
// destroyed after this body.
AActor::~AActor() {
  for (const auto& c : owned_) ObjectStore::Get().ReleaseOwnedBy(c.get());
  ObjectStore::Get().ReleaseOwnedBy(this);
}

std::string AActor::GetPathName() const {
  if (world_ == nullptr)
    return GetName();
  // With a world path of W and an actor named Door this gives W:PersistentLevel.Door.
  return world_->GetPathName() + ":PersistentLevel." + GetName();
}

std::string AActor::UniqueComponentName(const UClass* cls, const std::string& requested) const {
  auto taken = [this](const std::string& name) {
    // Looks through owned_, not components_, so a destroyed component keeps its name taken until
    // it is purged.
    for (const auto& c : owned_) {
      if (c->GetName() == name)
        return true;
    }
    return false;
  };
  // A requested name is taken as it is or refused with an exception; a number is added only to
  // names made up here.
  if (!requested.empty()) {
    if (taken(requested)) {
      throw std::invalid_argument("actor " + GetName() + " already has a component named " +
                                  requested);
    }
    return requested;
  }
  // Takes the lowest free number: with Foo_0 and Foo_2 present, a new Foo becomes Foo_1.
  for (int n = 0;; ++n) {
    std::string name = cls->GetName() + "_" + std::to_string(n);
    if (!taken(name))
      return name;
  }
}

UActorComponent* AActor::AddComponent(const UClass* cls, const std::string& name) {
  if (cls == nullptr || !cls->IsChildOf(UActorComponent::StaticClass())) {
    throw std::invalid_argument("actor " + GetName() + ": " +
                                (cls != nullptr ? cls->GetName() : std::string("(null)")) +
                                " is not a component class");
  }
  // Settled before the object is constructed, so a name clash throws with nothing to undo.
  const std::string unique = UniqueComponentName(cls, name);
  std::unique_ptr<UObject> object = cls->Construct();
  if (object == nullptr) {
    throw std::invalid_argument("component class " + cls->GetName() + " cannot be constructed");
  }
  // The class check above is what makes this static_cast valid. Ownership passes from the released
  // pointer to owned_ below.
  auto* component = static_cast<UActorComponent*>(object.release());
  component->SetNameAndOuter(unique, this);
  component->SetOwnerInternal(this);
  owned_.emplace_back(component);
  components_.push_back(component);
  // The flag is read right after construction, so a component class sets it in its constructor to
  // become a tick candidate.
  if (component->bCanEverTick) {
    tick_candidates_.push_back(component);
    if (world_ != nullptr)
      world_->NoteTickersChanged();
  }
  // The first scene component becomes the root, as a constructor's first component does.
  if (root_ == nullptr) {
    if (auto* scene = Cast<USceneComponent>(component))
      root_ = scene;
  }
  return component;
}

UActorComponent* AActor::FindComponentByName(const std::string& name) const {
  for (UActorComponent* c : components_) {
    if (c->GetName() == name)
      return c;
  }
  return nullptr;
}

// Refuses a component of another actor. Null is accepted and leaves the actor without a root.
bool AActor::SetRootComponent(USceneComponent* component) {
  if (component != nullptr && component->GetOwner() != this)
    return false;
  if (component != nullptr && root_ != nullptr && component != root_) {
    // The new root takes the old root's place in the world.
    const FTransform world = root_->GetComponentTransform();
    // Detached first, so the new root no longer hangs from its former parent when it is given the
    // old root's world transform.
    component->DetachFromComponent();
    root_ = component;
    component->SetWorldTransform(world);
    return true;
  }
  root_ = component;
  return true;
}

// Drops the component from the lists but leaves it in owned_, so a pointer to it held by a running
// loop stays valid until the purge. If it was the root, no other component takes its place here.
void AActor::ForgetComponent(UActorComponent* component) {
  purge_due_ = true;
  if (world_ != nullptr)
    world_->NotePurgeDue();
  components_.erase(std::remove(components_.begin(), components_.end(), component),
                    components_.end());
  tick_candidates_.erase(std::remove(tick_candidates_.begin(), tick_candidates_.end(), component),
                         tick_candidates_.end());
  if (world_ != nullptr)
    world_->NoteTickersChanged();
  if (root_ == component)
    root_ = nullptr;
}

void AActor::PurgeDestroyedComponents() {
  // Every frame purges every actor: only one whose component went since looks.
  if (!purge_due_)
    return;
  purge_due_ = false;
  for (auto it = owned_.begin(); it != owned_.end();) {
    if ((*it)->IsPendingKill()) {
      // Has to come before the erase, which destroys the component whose pointer is the key.
      ObjectStore::Get().ReleaseOwnedBy(it->get());
      it = owned_.erase(it);
    } else {
      ++it;
    }
  }
}

// Tags match without regard to ASCII case. An empty tag matches nothing, even if Tags holds an
// empty string.
bool AActor::ActorHasTag(const std::string& tag) const {
  if (tag.empty())
    return false;
  for (const std::string& t : Tags) {
    if (EqualsIgnoreCase(t, tag))
      return true;
  }
  return false;
}

// Without a root, this and the getters below fall back to the neutral value: origin, no rotation,
// unit scale, no velocity.
FVector AActor::GetActorLocation() const {
  return root_ != nullptr ? root_->GetComponentLocation() : FVector::ZeroVector();
}
FRotator AActor::GetActorRotation() const {
  return root_ != nullptr ? root_->GetComponentRotation() : FRotator::ZeroRotator();
}
FQuat AActor::GetActorQuat() const {
  return root_ != nullptr ? root_->GetComponentQuat() : FQuat::Identity();
}
FVector AActor::GetActorScale3D() const {
  return root_ != nullptr ? root_->GetComponentScale() : FVector::OneVector();
}
FTransform AActor::GetActorTransform() const {
  return root_ != nullptr ? root_->GetComponentTransform() : FTransform();
}
FVector AActor::GetActorForwardVector() const {
  return GetActorQuat().GetForwardVector();
}
FVector AActor::GetActorRightVector() const {
  return GetActorQuat().GetRightVector();
}
FVector AActor::GetActorUpVector() const {
  return GetActorQuat().GetUpVector();
}

FVector AActor::GetVelocity() const {
  return root_ != nullptr ? root_->GetComponentVelocity() : FVector::ZeroVector();
}

bool AActor::SetActorLocation(const FVector& location, bool sweep, FHitResult* out_hit,
                              ETeleportType teleport) {
  return SetActorLocationAndRotation(location, GetActorQuat(), sweep, out_hit, teleport);
}

bool AActor::SetActorRotation(const FRotator& rotation, ETeleportType teleport) {
  return SetActorRotation(rotation.Quaternion(), teleport);
}

// Turns the root in place without a sweep, so a rotation is never blocked or reported as a hit.
bool AActor::SetActorRotation(const FQuat& rotation, ETeleportType /*teleport*/) {
  if (root_ == nullptr)
    return false;
  root_->SetWorldRotation(rotation);
  return true;
}

// Moves the root, optionally stopping at the first thing the sweep meets. The result is false only
// when there is no root: a blocked move still returns true, and out_hit is what tells the caller
// it was cut short.
bool AActor::SetActorLocationAndRotation(const FVector& location, const FQuat& rotation, bool sweep,
                                         FHitResult* out_hit, ETeleportType /*teleport*/) {
  // Cleared before any return, so a hit left from an earlier call is not taken for one of this
  // move.
  if (out_hit != nullptr)
    out_hit->Reset();
  if (root_ == nullptr)
    return false;
  FVector target = location;
  FHitResult hit;
  bool blocked = false;
  // A move that keeps its place sweeps no distance, which nothing can stop, whatever it starts
  // in: a vehicle at rest or hovering is set to its pose every frame.
  if (sweep && world_ != nullptr && world_->GetMoveSweeper() != nullptr &&
      !(location == GetActorLocation())) {
    blocked =
        world_->GetMoveSweeper()->SweepActor(*this, GetActorLocation(), location, rotation, hit);
    if (blocked) {
      // Only the location is cut back to the hit; the requested rotation is applied in full below.
      target = hit.Location;
      if (out_hit != nullptr)
        *out_hit = hit;
    }
  }
  // The root is moved before the hits are dispatched, so handlers find the actor where it stopped.
  root_->SetWorldLocationAndRotation(target, rotation);
  if (blocked) {
    // As the engine reports a blocking move: the mover moved itself, the actor it met did not.
    auto* mover = Cast<UPrimitiveComponent>(root_);
    // The other actor and the world are copied out before the first dispatch, since a handler may
    // change this actor's state. The mover is null when the root is not a primitive.
    AActor* other = hit.Actor;
    UWorld* world = world_;
    world->DispatchHit(this, mover, hit, FVector(), true);
    if (other != nullptr && other != this) {
      // The other actor gets the hit from its own side: a normal of (0, 0, 1) for the mover,
      // standing on a floor, reaches the floor as (0, 0, -1).
      FHitResult reversed = hit;
      reversed.Actor = this;
      reversed.Component = mover;
      reversed.Normal = -hit.Normal;
      reversed.ImpactNormal = -hit.ImpactNormal;
      world->DispatchHit(other, hit.Component, reversed, FVector(), false);
    }
  }
  return true;
}

void AActor::SetActorScale3D(const FVector& scale) {
  if (root_ != nullptr)
    root_->SetWorldScale3D(scale);
}

bool AActor::SetActorTransform(const FTransform& transform, bool sweep, FHitResult* out_hit,
                               ETeleportType teleport) {
  if (root_ == nullptr)
    return false;
  // The move comes before the scale, so a sweep runs with the actor still at its old scale.
  const bool moved = SetActorLocationAndRotation(transform.Translation, transform.Rotation, sweep,
                                                 out_hit, teleport);
  root_->SetWorldScale3D(transform.Scale3D);
  return moved;
}

void AActor::SetActorRelativeLocation(const FVector& location) {
  if (root_ != nullptr)
    root_->SetRelativeLocation(location);
}

void AActor::SetActorRelativeRotation(const FRotator& rotation) {
  if (root_ != nullptr)
    root_->SetRelativeRotation(rotation);
}

// Attaching an actor means attaching its root; false when either end is missing.
bool AActor::AttachToComponent(USceneComponent* parent, const FAttachmentTransformRules& rules,
                               const std::string& socket_name) {
  if (root_ == nullptr || parent == nullptr)
    return false;
  return root_->AttachToComponent(parent, rules, socket_name);
}

bool AActor::AttachToActor(AActor* parent, const FAttachmentTransformRules& rules,
                           const std::string& socket_name) {
  if (parent == nullptr)
    return false;
  // A parent without a root passes null here, which the call turns into false.
  return AttachToComponent(parent->GetRootComponent(), rules, socket_name);
}

void AActor::DetachFromActor() {
  if (root_ != nullptr)
    root_->DetachFromComponent();
}

AActor* AActor::GetAttachParentActor() const {
  if (root_ == nullptr || root_->GetAttachParent() == nullptr)
    return nullptr;
  return root_->GetAttachParent()->GetOwner();
}

// Joins the world bounds of registered primitives, leaving out those without collision unless
// non_colliding is set. With child actors included it calls itself on each one, and a box that
// nothing was added to is what GetActorBounds checks for.
FBox AActor::GetComponentsBoundingBox(bool non_colliding, bool include_from_child_actors) const {
  FBox box;
  for (UActorComponent* c : components_) {
    auto* primitive = Cast<UPrimitiveComponent>(c);
    if (primitive != nullptr && primitive->IsRegistered() &&
        (non_colliding || primitive->IsCollisionEnabled())) {
      box += primitive->CalcWorldBounds();
    }
    if (include_from_child_actors) {
      if (auto* child = Cast<UChildActorComponent>(c); child && child->GetChildActor()) {
        box += child->GetChildActor()->GetComponentsBoundingBox(non_colliding, true);
      }
    }
  }
  return box;
}

void AActor::GetActorBounds(bool only_colliding_components, FVector& origin, FVector& box_extent,
                            bool include_from_child_actors) const {
  // The flag is inverted on the way: asking for colliding components only means non_colliding is
  // false.
  const FBox box = GetComponentsBoundingBox(!only_colliding_components, include_from_child_actors);
  origin = box.IsValid ? box.GetCenter() : FVector::ZeroVector();
  box_extent = box.IsValid ? box.GetExtent() : FVector::ZeroVector();
}

void AActor::BeginPlay() {
  // Walks a copy, since a component's BeginPlay may add or remove components. Ones added meanwhile
  // are not in this pass, and ones that have already begun are skipped.
  for (UActorComponent* c : std::vector<UActorComponent*>(components_)) {
    if (c->IsRegistered() && !c->HasBegunPlay())
      c->BeginPlay();
  }
}

void AActor::Tick(float /*delta_seconds*/) {}

void AActor::EndPlay(EEndPlayReason::Type reason) {
  // Only components that began play are ended, again over a copy so that changes to components_ do
  // not break the loop.
  for (UActorComponent* c : std::vector<UActorComponent*>(components_)) {
    if (c->HasBegunPlay())
      c->EndPlay(reason);
  }
}

void AActor::NotifyHit(UPrimitiveComponent* /*my_comp*/, AActor* /*other*/,
                       UPrimitiveComponent* /*other_comp*/, bool /*self_moved*/,
                       const FVector& /*hit_location*/, const FVector& /*hit_normal*/,
                       const FVector& /*normal_impulse*/, const FHitResult& /*hit*/) {}

void AActor::EnableInput(APlayerController* player_controller) {
  if (player_controller == nullptr)
    return;
  // The input component is made on first use and found again later; DisableInput takes it off the
  // controller's stack but leaves it on the actor.
  auto* input = FindComponentByClass<UInputComponent>();
  if (input == nullptr)
    input = NewComponent<UInputComponent>();
  player_controller->PushInputComponent(input);
}

void AActor::DisableInput(APlayerController* player_controller) {
  if (player_controller == nullptr)
    return;
  if (auto* input = FindComponentByClass<UInputComponent>())
    player_controller->PopInputComponent(input);
}

// Destroying twice is harmless and returns true. Without a world the actor is only marked;
// otherwise the world decides the result.
bool AActor::Destroy() {
  if (IsPendingKill())
    return true;
  if (world_ == nullptr) {
    MarkPendingKill();
    return true;
  }
  return world_->DestroyActor(this);
}

void AActor::SetActorEnableCollision(bool enabled) {
  collision_enabled_ = enabled;
  for (UActorComponent* c : components_) {
    if (auto* primitive = Cast<UPrimitiveComponent>(c)) {
      // Overwrites each primitive's own mode: one that was query-only has QueryAndPhysics after
      // collision is turned off and on again.
      primitive->SetCollisionEnabled(enabled ? ECollisionEnabled::QueryAndPhysics
                                             : ECollisionEnabled::NoCollision);
    }
  }
}

void AActor::InitializeForWorld(UWorld* world) {
  world_ = world;
  tick_enabled_ = PrimaryActorTick.bStartWithTickEnabled;
}

void AActor::SetActorTickEnabled(bool enabled) {
  if (enabled == tick_enabled_)
    return;
  // Only a real change gets this far, so the world is not told about its tickers for a repeated
  // setting.
  tick_enabled_ = enabled;
  if (world_ != nullptr)
    world_->NoteTickersChanged();
}

void AActor::RegisterAllComponents() {
  // Scene components get their world transforms first, then all register in creation order.
  if (root_ != nullptr)
    root_->UpdateComponentToWorld();
  for (UActorComponent* c : std::vector<UActorComponent*>(components_)) c->RegisterComponent();
}

void AActor::UnregisterAllComponents() {
  // Walks a copy, so a call that changes components_ cannot invalidate the iteration.
  for (UActorComponent* c : std::vector<UActorComponent*>(components_)) {
    if (auto* scene = Cast<USceneComponent>(c))
      scene->DetachFromOtherActors();
    c->UnregisterComponent();
  }
}

void AActor::DispatchBeginPlay() {
  if (begun_play_ || IsPendingKill())
    return;
  // Set before BeginPlay runs, so a nested dispatch does nothing and an end of play arriving
  // during BeginPlay is still delivered.
  begun_play_ = true;
  BeginPlay();
}

void AActor::DispatchEndPlay(EEndPlayReason::Type reason) {
  if (!begun_play_)
    return;
  // Cleared first, so a second dispatch from inside EndPlay returns at once and EndPlay does not
  // run twice.
  begun_play_ = false;
  EndPlay(reason);
}

void AActor::PrefetchTickComponents() const {
  for (const UActorComponent* c : tick_candidates_) __builtin_prefetch(&c->bTickEnabled);
}

// Meant to be called with stage 0, 1, then 2, with other work in between: each stage reads what
// the one before asked for. Run back to back, the reads would simply wait for memory.
void AActor::PrefetchMove(int stage) const {
  if (stage == 0) {
    __builtin_prefetch(&root_);
    return;
  }
  if (root_ == nullptr)
    return;
  if (stage == 1) {
    // Its class is not known before its lines come: a primitive's lines are asked for, which
    // hold a plain scene component's.
    PrefetchLines(root_, sizeof(UPrimitiveComponent));
  } else if (const auto* primitive = Cast<UPrimitiveComponent>(root_)) {
    primitive->PrefetchCollisionRecord();
  }
}

// Runs the actor's own tick, then those of its components. The pause setting of the actor covers
// its components too.
void AActor::TickActorAndComponents(float delta_seconds, bool world_paused) {
  if (!begun_play_ || IsPendingKill())
    return;
  if (world_paused && !PrimaryActorTick.bTickEvenWhenPaused)
    return;
  // The components are read below, each a cache miss at many actors a frame (a drone's four
  // rotors): asked for together first, their loads overlap each other and the actor's own tick.
  PrefetchTickComponents();
  // Gates just the actor's own tick; components go by their own bTickEnabled and still run when
  // this is off.
  if (IsActorTickEnabled())
    Tick(delta_seconds);
  // Only the components whose class can tick are looked at: a vehicle's cameras bring dozens
  // that never do. The ones that tick are taken first, since a tick may add or destroy
  // components, into the room the last pass used.
  if (tick_candidates_.empty())
    return;
  std::vector<UActorComponent*> ticking;
  // Swapping leaves ticking_ empty during the pass while its capacity is reused. It may hold
  // pointers from the last pass, so it is cleared before use.
  ticking.swap(ticking_);
  ticking.clear();
  for (UActorComponent* c : tick_candidates_) {
    if (c->bTickEnabled) {
      c->PrefetchTick();
      ticking.push_back(c);
    }
  }
  for (UActorComponent* c : ticking) {
    if (IsPendingKill())
      break;
    // Checked again right before each call, because an earlier component's tick may have disabled,
    // unregistered or destroyed this one.
    if (c->bCanEverTick && c->bTickEnabled && c->IsRegistered() && !c->IsPendingKill()) {
      c->TickComponent(delta_seconds);
    }
  }
  // Hands the buffer back for the next pass.
  ticking_.swap(ticking);
}

}  // namespace engine
