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

// A light's brightness and colour.
class ULightComponent : public USceneComponent {
  QALT_DECLARE_CLASS(ULightComponent, USceneComponent)

 public:
  float Intensity = 3.14159f;
  FLinearColor LightColor = FLinearColor(1, 1, 1, 1);
  void SetIntensity(float intensity) { Intensity = intensity; }
};

// A light actor; "SetIntensity" can be called on it by name.
class ALight : public AActor {
  QALT_DECLARE_CLASS(ALight, AActor)

 public:
  ALight();
  ULightComponent* GetLightComponent() const { return light_; }
  void SetIntensity(float intensity);

 private:
  ULightComponent* light_ = nullptr;
};

// A sun: light arriving along the actor's forward direction.
class ADirectionalLight : public ALight {
  QALT_DECLARE_CLASS(ADirectionalLight, ALight)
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
