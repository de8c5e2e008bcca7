#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/framework/scene_component.h"

namespace engine {

class UMaterialInterface;
class UPhysicalMaterial;
class UStaticMesh;

// The mass properties of a primitive's physics body, taken up when the body is next made (after
// registration, a physics switch or RecreatePhysicsState).
struct FBodyInstance {
  bool bOverrideMass = false;
  // Used with bOverrideMass; otherwise the mass follows the shape's volume.
  float MassInKgOverride = 100.0f;
  // Moves the centre of mass, cm in the component's axes.
  FVector COMNudge;
  // Scales the inertia about each of the component's axes.
  FVector InertiaTensorScale = FVector(1.0f, 1.0f, 1.0f);
};

struct FCollisionRecord;

// A scene component with geometry: collision settings per channel, the physics switch and
// velocities, custom depth with its stencil value, and material slots. The world's primitive
// observers (the collision scene) hear when one is registered, changed or removed.
class UPrimitiveComponent : public USceneComponent {
  QALT_DECLARE_CLASS(UPrimitiveComponent, USceneComponent)

 public:
  UPrimitiveComponent();

  // Collision.
  void SetCollisionEnabled(ECollisionEnabled::Type enabled);
  ECollisionEnabled::Type GetCollisionEnabled() const { return collision_enabled_; }
  bool IsCollisionEnabled() const { return collision_enabled_ != ECollisionEnabled::NoCollision; }
  bool IsQueryCollisionEnabled() const {
    return collision_enabled_ == ECollisionEnabled::QueryOnly ||
           collision_enabled_ == ECollisionEnabled::QueryAndPhysics;
  }
  void SetCollisionObjectType(ECollisionChannel channel);
  ECollisionChannel GetCollisionObjectType() const { return object_type_; }
  void SetCollisionResponseToChannel(ECollisionChannel channel, ECollisionResponse response);
  void SetCollisionResponseToAllChannels(ECollisionResponse response);
  ECollisionResponse GetCollisionResponseToChannel(ECollisionChannel channel) const;
  // Named presets: "NoCollision", "BlockAll", "BlockAllDynamic", "OverlapAll",
  // "OverlapAllDynamic", "Pawn", "PhysicsActor", "IgnoreOnlyPawn"; false for an unknown name,
  // which changes nothing.
  bool SetCollisionProfileName(const std::string& profile);
  const std::string& GetCollisionProfileName() const { return profile_; }
  bool bGenerateOverlapEvents = false;
  void SetNotifyRigidBodyCollision(bool notify) { notify_rigid_body_collision_ = notify; }
  bool GetNotifyRigidBodyCollision() const { return notify_rigid_body_collision_; }

  // Physics state as the callers set it; the simulation itself belongs to the physics scene.
  void SetSimulatePhysics(bool simulate);
  bool IsSimulatingPhysics() const { return simulate_physics_; }
  void SetPhysicsLinearVelocity(const FVector& velocity, bool add_to_current = false);
  FVector GetPhysicsLinearVelocity() const { return linear_velocity_; }
  void SetPhysicsAngularVelocityInDegrees(const FVector& velocity, bool add_to_current = false);
  void SetPhysicsAngularVelocityInRadians(const FVector& velocity, bool add_to_current = false);
  FVector GetPhysicsAngularVelocityInDegrees() const { return angular_velocity_deg_; }
  FVector GetComponentVelocity() const override;
  void SetEnableGravity(bool enabled) { gravity_enabled_ = enabled; }
  bool IsGravityEnabled() const { return gravity_enabled_; }
  FBodyInstance BodyInstance;
  // A primitive has one body, so the bone name is not used.
  void SetMassOverrideInKg(const std::string& bone_name, float mass_kg, bool override_mass = true);
  // The surface of the body (friction, restitution) in place of the default one; nullptr goes
  // back to the default. Taken up at once, also by a body that is moving.
  void SetPhysMaterialOverride(UPhysicalMaterial* material);
  UPhysicalMaterial* GetPhysMaterialOverride() const { return phys_material_override_; }
  // Remakes the physics body from the current settings (after BodyInstance changes).
  void RecreatePhysicsState() { NotifyPrimitiveChanged(); }

  // Custom depth; the stencil value is clamped to 0..255. The stencil is read-only from outside
  // so that every change goes through the setter, which tells the collision scene.
  bool bRenderCustomDepth = false;
  void SetRenderCustomDepth(bool enabled);
  int32_t GetCustomDepthStencilValue() const { return custom_depth_stencil_value_; }
  void SetCustomDepthStencilValue(int32_t value);

  // Materials: one slot per mesh section; overrides win over the mesh's defaults.
  virtual int32_t GetNumMaterials() const;
  virtual UMaterialInterface* GetMaterial(int32_t index) const;
  // Out-of-range negative indices are ignored; indices beyond the slots grow the override list.
  virtual void SetMaterial(int32_t index, UMaterialInterface* material);
  const std::vector<UMaterialInterface*>& GetOverrideMaterials() const { return overrides_; }

  // The mesh whose triangles make the complex collision and whose box the simple collision;
  // nullptr for primitives without one.
  virtual const UStaticMesh* GetCollisionMesh() const { return nullptr; }
  // Asks ahead for the collision scene's record of the component, which each move reads.
  void PrefetchCollisionRecord() const;

 protected:
  void OnRegister() override;
  void OnUnregister() override;
  void OnUpdateTransform() override;
  // The scene must know where a primitive is as soon as it moves.
  bool UpdatesOnEveryMove() const override { return true; }
  // Tells the world's primitive observers that geometry, collision or transform changed.
  void NotifyPrimitiveChanged();

 private:
  friend class FWorldCollisionScene;
  // The world collision scene's record of this component while the scene holds it, else null.
  FCollisionRecord* collision_record_ = nullptr;

  ECollisionEnabled::Type collision_enabled_ = ECollisionEnabled::QueryAndPhysics;
  ECollisionChannel object_type_ = ECC_WorldStatic;
  std::array<ECollisionResponse, ECC_MAX> responses_;
  std::string profile_ = "BlockAll";
  bool notify_rigid_body_collision_ = false;
  bool simulate_physics_ = false;
  bool gravity_enabled_ = true;
  int32_t custom_depth_stencil_value_ = 0;
  FVector linear_velocity_;
  FVector angular_velocity_deg_;
  std::vector<UMaterialInterface*> overrides_;
  // Assets live for the process, so a plain pointer.
  UPhysicalMaterial* phys_material_override_ = nullptr;
};

}  // namespace engine
