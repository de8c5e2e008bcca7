// The world collision scene's rigid bodies: simulated primitives and what they meet.
#include <cmath>

#include "engine/assets/data_assets.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/core/engine_log.h"
#include "engine/framework/actor.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/world_scene.h"

namespace engine {
namespace {

// Rigid bodies take angular velocity in radians per second and components in degrees per second:
// UpdateRigidBody divides by this and Step multiplies by it, so 90 degrees per second goes in as
// about 1.571 and comes back as 90.
constexpr double kDegreesPerRadian = 180.0 / M_PI;

// Decides whether a component gets a rigid body at all; query-only and disabled collision both
// answer false.
bool CollidesPhysically(const UPrimitiveComponent& component) {
  const ECollisionEnabled::Type enabled = component.GetCollisionEnabled();
  return enabled == ECollisionEnabled::PhysicsOnly || enabled == ECollisionEnabled::QueryAndPhysics;
}

// The component's answer on every channel, whether it answers queries or not.
collision::CollisionResponses ResponsesOf(const UPrimitiveComponent& component) {
  collision::CollisionResponses responses;
  for (int c = 0; c < collision::kCollisionChannelCount; ++c) {
    // A response that is neither block nor overlap is passed on as ignore.
    const ECollisionResponse response =
        component.GetCollisionResponseToChannel(static_cast<ECollisionChannel>(c));
    responses.Set(static_cast<collision::CollisionChannel>(c),
                  response == ECR_Block     ? collision::CollisionResponse::kBlock
                  : response == ECR_Overlap ? collision::CollisionResponse::kOverlap
                                            : collision::CollisionResponse::kIgnore);
  }
  return responses;
}

}  // namespace

void FWorldCollisionScene::UpdateRigidBody(UPrimitiveComponent& component,
                                           collision::ComponentId id,
                                           const collision::ComponentDesc& desc) {
  // Step is moving this component to where its body already went, so writing the pose back would
  // only disturb the simulation. The test matches that one component: others that move in the
  // meantime still update their bodies.
  if (applying_physics_ == &component)
    return;
  // A component can lose physical collision while it stays in the scene, so its body is removed
  // here and not only on unregistering.
  if (!CollidesPhysically(component)) {
    rigid_bodies_->RemoveBody(id);
    return;
  }
  collision::RigidBodyDesc body;
  body.shape = desc.shape;
  body.transform = desc.transform;
  body.simulated = component.IsSimulatingPhysics();
  body.gravity = component.IsGravityEnabled();
  body.object_type = desc.object_type;
  body.responses = ResponsesOf(component);
  const FBodyInstance& instance = component.BodyInstance;
  // Without the override the mass is handed over as 0.0, whatever MassInKgOverride holds.
  body.mass_kg = instance.bOverrideMass ? instance.MassInKgOverride : 0.0;
  body.inertia_scale = collision::ToEigen(instance.InertiaTensorScale);
  body.centre_of_mass_offset = collision::ToEigen(instance.COMNudge);
  // Without an override material, friction and restitution keep the defaults of RigidBodyDesc.
  if (const UPhysicalMaterial* material = component.GetPhysMaterialOverride()) {
    body.friction = material->Friction;
    body.restitution = material->Restitution;
  }
  // Velocities are handed on only when SetBody returns true and the body is simulated; a static
  // body ends here.
  if (!rigid_bodies_->SetBody(id, body) || !body.simulated)
    return;
  // Velocities set on the component replace the body's own.
  const FVector angular = component.GetPhysicsAngularVelocityInDegrees();
  rigid_bodies_->SetVelocities(id, collision::ToEigen(component.GetPhysicsLinearVelocity()),
                               collision::ToEigen(angular) / kDegreesPerRadian);
}

// Runs in three stages: advance the bodies, copy their poses and velocities to the components,
// then report contacts. Contacts come last so that hit handlers find every simulated component
// already at its new place.
void FWorldCollisionScene::Step(UWorld& world, float delta_seconds) {
  const AWorldSettings* settings = world.GetWorldSettings();
  // Set before each step, so a change in the world settings counts from the next step on; a world
  // without settings uses the default gravity.
  rigid_bodies_->SetGravityZ(settings != nullptr ? settings->GetGravityZ()
                                                 : AWorldSettings::kDefaultGravityZ);
  rigid_bodies_->Step(delta_seconds);
  for (const collision::RigidBodyWorld::BodyState& state : rigid_bodies_->SimulatedStates()) {
    UPrimitiveComponent* component = ComponentOf(state.id);
    if (component == nullptr)
      continue;
    // Must be set before the move below, which can lead back into UpdateRigidBody for this
    // component.
    applying_physics_ = component;
    component->SetWorldLocationAndRotation(state.transform.Translation, state.transform.Rotation);
    // The component's velocities are kept current because UpdateRigidBody passes them to the body;
    // old ones would undo what the simulation did.
    component->SetPhysicsLinearVelocity(collision::ToFVector(state.linear_velocity));
    component->SetPhysicsAngularVelocityInDegrees(
        collision::ToFVector(state.angular_velocity * kDegreesPerRadian));
  }
  // Cleared before contacts go out, so that a handler that moves a simulated component does reach
  // its body.
  applying_physics_ = nullptr;
  for (const collision::RigidBodyWorld::Contact& contact : rigid_bodies_->NewContacts()) {
    DispatchContact(world, contact);
  }
}

void FWorldCollisionScene::DropPendingTime() {
  rigid_bodies_->DropPendingTime();
}

// Tells both sides of one contact with mirrored normals and impulses. For a crate a on a floor b,
// with normal (0, 0, 1) and impulse 50, a hears of b with (0, 0, 50) and b hears of a with (0, 0,
// -50).
void FWorldCollisionScene::DispatchContact(UWorld& world,
                                           const collision::RigidBodyWorld::Contact& contact) {
  UPrimitiveComponent* a = ComponentOf(contact.a);
  UPrimitiveComponent* b = ComponentOf(contact.b);
  // With either component gone, neither side is told.
  if (a == nullptr || b == nullptr)
    return;
  const FVector point = collision::ToFVector(contact.point);
  const FVector normal = collision::ToFVector(contact.normal_on_b);
  // Builds the hit one side receives: `other` is the component it met and `facing` the normal of
  // that component's surface.
  const auto hit_for = [&](UPrimitiveComponent* other, const FVector& facing) {
    FHitResult hit;
    hit.bBlockingHit = true;
    hit.Time = 0.0f;
    hit.Location = hit.ImpactPoint = point;
    hit.Normal = hit.ImpactNormal = facing;
    hit.Actor = other->GetOwner();
    hit.Component = other;
    return hit;
  };
  const auto impulse = static_cast<float>(contact.impulse);
  // Each side hears of the other; b's surface normal faces a.
  AActor* owner_a = a->GetOwner();
  AActor* owner_b = b->GetOwner();
  world.DispatchHit(owner_a, a, hit_for(b, normal), normal * impulse, a->IsSimulatingPhysics());
  world.DispatchHit(owner_b, b, hit_for(a, -normal), -normal * impulse, b->IsSimulatingPhysics());
}

}  // namespace engine
