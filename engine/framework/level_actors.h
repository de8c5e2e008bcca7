#pragma once

#include "engine/core/color.h"
#include "engine/framework/actor.h"
#include "engine/framework/scene_component.h"

namespace engine {

class UStaticMeshComponent;

// An actor that is one static mesh (its root component "StaticMeshComponent0").
class AStaticMeshActor : public AActor {
  QALT_DECLARE_CLASS(AStaticMeshActor, AActor)

 public:
  AStaticMeshActor();
  UStaticMeshComponent* GetStaticMeshComponent() const { return mesh_; }

 private:
  UStaticMeshComponent* mesh_ = nullptr;
};

// A light's brightness and colour. A directional light's intensity is relative to its default
// (kDefaultSunIntensity); a point or spot light's is in candelas (render_constants.h).
class ULightComponent : public USceneComponent {
  QALT_DECLARE_CLASS(ULightComponent, USceneComponent)

 public:
  float Intensity = 3.14159f;
  FLinearColor LightColor = FLinearColor(1, 1, 1, 1);
  void SetIntensity(float intensity) { Intensity = intensity; }
};

// A light shining from a point in every direction, fading out at its attenuation radius
// (engine units).
class UPointLightComponent : public ULightComponent {
  QALT_DECLARE_CLASS(UPointLightComponent, ULightComponent)

 public:
  UPointLightComponent() { Intensity = 5000.0f; }
  float AttenuationRadius = 1000.0f;
};

// A point light limited to a cone along its forward axis: full inside InnerConeAngle, fading
// out to OuterConeAngle (half-angles, degrees).
class USpotLightComponent : public UPointLightComponent {
  QALT_DECLARE_CLASS(USpotLightComponent, UPointLightComponent)

 public:
  float InnerConeAngle = 0.0f;
  float OuterConeAngle = 44.0f;
};

// A light actor; "SetIntensity" can be called on it by name. Its light component is
// "LightComponent0".
class ALight : public AActor {
  QALT_DECLARE_CLASS(ALight, AActor)

 public:
  ALight();
  ULightComponent* GetLightComponent() const { return light_; }
  void SetIntensity(float intensity);

 protected:
  // With a light component of this class.
  explicit ALight(const UClass* component_class);

 private:
  ULightComponent* light_ = nullptr;
};

// A sun: light arriving along the actor's forward direction.
class ADirectionalLight : public ALight {
  QALT_DECLARE_CLASS(ADirectionalLight, ALight)
};

// A lamp at the actor's location.
class APointLight : public ALight {
  QALT_DECLARE_CLASS(APointLight, ALight)

 public:
  APointLight() : ALight(UPointLightComponent::StaticClass()) {}
};

// A lamp at the actor's location shining along its forward direction.
class ASpotLight : public ALight {
  QALT_DECLARE_CLASS(ASpotLight, ALight)

 public:
  ASpotLight() : ALight(USpotLightComponent::StaticClass()) {}
};

// The sky dome: follows its sun when "UpdateSunDirection" is called (by name) and keeps the
// direction the light comes from.
class ASkySphere : public AActor {
  QALT_DECLARE_CLASS(ASkySphere, AActor)

 public:
  ASkySphere();
  // Reflected as "Directional light actor".
  AActor* DirectionalLightActor = nullptr;
  void UpdateSunDirection();
  // Unit vector towards the sun (engine frame) as of the last update.
  const FVector& GetSunDirection() const { return sun_direction_; }

 private:
  FVector sun_direction_ = FVector(0, 0, 1);
};

// Fog that thickens towards the ground; drawn while its component is visible.
class UExponentialHeightFogComponent : public USceneComponent {
  QALT_DECLARE_CLASS(UExponentialHeightFogComponent, USceneComponent)
};

class AExponentialHeightFog : public AActor {
  QALT_DECLARE_CLASS(AExponentialHeightFog, AActor)

 public:
  AExponentialHeightFog();
};

}  // namespace engine
