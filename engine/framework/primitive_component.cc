/*
 * Keeps a primitive's collision, physics, custom-depth and material settings and reports changes
 * to its world. Setters store the value first and then call NotifyPrimitiveChanged, which passes
 * the news on only for a registered component in a world. Several return early when the value is
 * the same, which spares the observers an update. A collision profile sets the enabled state,
 * object type and channel responses together, while changing a response by itself turns the
 * profile name into "Custom".
 */
#include "engine/framework/primitive_component.h"

#include <algorithm>

#include "engine/core/prefetch.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UPrimitiveComponent, "PrimitiveComponent", "Engine", [](UClass&) {})

namespace {
// Degrees per radian (180 / pi), needed because angular velocity is stored in degrees.
constexpr float kRadToDeg = 57.295779513f;
}  // namespace

UPrimitiveComponent::UPrimitiveComponent() {
  // Fills responses_, which has no initializer in the class, and replaces the member defaults: the
  // profile becomes "BlockAllDynamic" and the object type ECC_WorldDynamic.
  SetCollisionProfileName("BlockAllDynamic");
}

void UPrimitiveComponent::SetCollisionEnabled(ECollisionEnabled::Type enabled) {
  if (collision_enabled_ == enabled)
    return;
  collision_enabled_ = enabled;
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetCollisionObjectType(ECollisionChannel channel) {
  object_type_ = channel;
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetCollisionResponseToChannel(ECollisionChannel channel,
                                                        ECollisionResponse response) {
  // responses_ has ECC_MAX entries, so this bound keeps the write inside the array. The getter
  // answers ECR_Ignore for such a channel.
  if (channel >= ECC_MAX)
    return;
  responses_[channel] = response;
  // The responses may no longer match the named preset, so its name must not go on being reported.
  profile_ = "Custom";
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetCollisionResponseToAllChannels(ECollisionResponse response) {
  responses_.fill(response);
  profile_ = "Custom";
  NotifyPrimitiveChanged();
}

ECollisionResponse UPrimitiveComponent::GetCollisionResponseToChannel(
    ECollisionChannel channel) const {
  return channel < ECC_MAX ? responses_[channel] : ECR_Ignore;
}

bool UPrimitiveComponent::SetCollisionProfileName(const std::string& profile) {
  // One preset: "all" is the response for every channel, and "exceptions" lists the channels that
  // differ. "Pawn", for example, blocks every channel except ECC_Visibility, which it ignores.
  struct Profile {
    const char* name;
    ECollisionEnabled::Type enabled;
    ECollisionChannel object_type;
    ECollisionResponse all;
    std::vector<std::pair<ECollisionChannel, ECollisionResponse>> exceptions;
  };
  static const Profile kProfiles[] = {
      {"NoCollision", ECollisionEnabled::NoCollision, ECC_WorldStatic, ECR_Ignore, {}},
      {"BlockAll", ECollisionEnabled::QueryAndPhysics, ECC_WorldStatic, ECR_Block, {}},
      {"BlockAllDynamic", ECollisionEnabled::QueryAndPhysics, ECC_WorldDynamic, ECR_Block, {}},
      {"OverlapAll", ECollisionEnabled::QueryOnly, ECC_WorldStatic, ECR_Overlap, {}},
      {"OverlapAllDynamic", ECollisionEnabled::QueryOnly, ECC_WorldDynamic, ECR_Overlap, {}},
      {"Pawn",
       ECollisionEnabled::QueryAndPhysics,
       ECC_Pawn,
       ECR_Block,
       {{ECC_Visibility, ECR_Ignore}}},
      {"PhysicsActor", ECollisionEnabled::QueryAndPhysics, ECC_PhysicsBody, ECR_Block, {}},
      {"IgnoreOnlyPawn",
       ECollisionEnabled::QueryOnly,
       ECC_WorldDynamic,
       ECR_Block,
       {{ECC_Pawn, ECR_Ignore}, {ECC_Vehicle, ECR_Ignore}}},
  };
  for (const Profile& p : kProfiles) {
    if (profile != p.name)
      continue;
    collision_enabled_ = p.enabled;
    object_type_ = p.object_type;
    responses_.fill(p.all);
    // Has to follow the fill, which would otherwise overwrite the exceptions. For "IgnoreOnlyPawn"
    // every channel is first set to block, then ECC_Pawn and ECC_Vehicle are set to ignore.
    for (const auto& [channel, response] : p.exceptions) responses_[channel] = response;
    profile_ = p.name;
    NotifyPrimitiveChanged();
    return true;
  }
  return false;
}

void UPrimitiveComponent::SetSimulatePhysics(bool simulate) {
  if (simulate_physics_ == simulate)
    return;
  simulate_physics_ = simulate;
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetMassOverrideInKg(const std::string& /*bone_name*/, float mass_kg,
                                              bool override_mass) {
  // The mass is stored even when override_mass is false, but it then has no say and the mass
  // follows the shape's volume.
  BodyInstance.bOverrideMass = override_mass;
  BodyInstance.MassInKgOverride = mass_kg;
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetPhysMaterialOverride(UPhysicalMaterial* material) {
  if (phys_material_override_ == material)
    return;
  phys_material_override_ = material;
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetPhysicsLinearVelocity(const FVector& velocity, bool add_to_current) {
  // The velocity is stored even while physics is off, but observers are told only when the
  // component simulates. Adding (0, 0, 50) to (100, 0, 0) gives (100, 0, 50).
  linear_velocity_ = add_to_current ? linear_velocity_ + velocity : velocity;
  // The physics scene takes the new velocity over for its body.
  if (simulate_physics_)
    NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetPhysicsAngularVelocityInDegrees(const FVector& velocity,
                                                             bool add_to_current) {
  angular_velocity_deg_ = add_to_current ? angular_velocity_deg_ + velocity : velocity;
  if (simulate_physics_)
    NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetPhysicsAngularVelocityInRadians(const FVector& velocity,
                                                             bool add_to_current) {
  // Converts and leaves storing and notifying to the degrees version: 2 radians per second become
  // about 114.6 degrees per second.
  SetPhysicsAngularVelocityInDegrees(velocity * kRadToDeg, add_to_current);
}

FVector UPrimitiveComponent::GetComponentVelocity() const {
  return simulate_physics_ ? linear_velocity_ : ComponentVelocity;
}

void UPrimitiveComponent::SetRenderCustomDepth(bool enabled) {
  if (bRenderCustomDepth == enabled)
    return;
  bRenderCustomDepth = enabled;
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::SetCustomDepthStencilValue(int32_t value) {
  // Clamping before the comparison means that asking for 300 while 255 is held counts as no change
  // and sends no update.
  const int32_t clamped = std::clamp(value, 0, 255);
  if (custom_depth_stencil_value_ == clamped)
    return;
  custom_depth_stencil_value_ = clamped;
  NotifyPrimitiveChanged();
}

// This base version knows no mesh sections, so it counts only the override slots set so far.
int32_t UPrimitiveComponent::GetNumMaterials() const {
  return static_cast<int32_t>(overrides_.size());
}

UMaterialInterface* UPrimitiveComponent::GetMaterial(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(overrides_.size()))
    return nullptr;
  return overrides_[index];
}

void UPrimitiveComponent::SetMaterial(int32_t index, UMaterialInterface* material) {
  if (index < 0)
    return;
  // Slots skipped over become nullptr: setting index 2 on an empty list makes three slots, with 0
  // and 1 empty.
  if (index >= static_cast<int32_t>(overrides_.size()))
    overrides_.resize(index + 1, nullptr);
  overrides_[index] = material;
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::OnRegister() {
  USceneComponent::OnRegister();
  if (UWorld* world = GetWorld())
    world->NotifyPrimitiveAdded(this);
}

void UPrimitiveComponent::OnUnregister() {
  // The reverse order of OnRegister: the world hears of the removal before the base class undoes
  // its own registration.
  if (UWorld* world = GetWorld())
    world->NotifyPrimitiveRemoved(this);
  USceneComponent::OnUnregister();
}

void UPrimitiveComponent::OnUpdateTransform() {
  USceneComponent::OnUpdateTransform();
  NotifyPrimitiveChanged();
}

void UPrimitiveComponent::NotifyPrimitiveChanged() {
  // Changes made before registration need no update, since OnRegister announces the component once
  // it has its settings.
  if (!IsRegistered())
    return;
  if (UWorld* world = GetWorld())
    world->NotifyPrimitiveUpdated(this);
}

void UPrimitiveComponent::PrefetchCollisionRecord() const {
  // The record is there only while the collision scene holds the component. Prefetching is a hint
  // that affects speed and not results, so skipping it is harmless.
  if (collision_record_ == nullptr)
    return;
  PrefetchLines(collision_record_, sizeof(FCollisionRecord));
}

}  // namespace engine
