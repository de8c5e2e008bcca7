#pragma once

#include <map>
#include <string>

#include "engine/core/color.h"
#include "engine/framework/scene_component.h"

namespace engine {

class UClass;
class USoundBase;

// Turns its owner's root component at a constant rate while ticking.
class URotatingMovementComponent : public UActorComponent {
  QALT_DECLARE_CLASS(URotatingMovementComponent, UActorComponent)

 public:
  URotatingMovementComponent();
  // Degrees per second.
  FRotator RotationRate = FRotator(0, 180, 0);
  FVector PivotTranslation;
  bool bRotationInLocalSpace = true;
  // The component it turns; the owner's root when unset.
  USceneComponent* UpdatedComponent = nullptr;
  void TickComponent(float delta_seconds) override;
  void PrefetchTick() const override;
};

// Text drawn in the world; keeps what it was told to show.
class UTextRenderComponent : public USceneComponent {
  QALT_DECLARE_CLASS(UTextRenderComponent, USceneComponent)

 public:
  std::string Text;
  FColor TextRenderColor = FColor::White();
  float WorldSize = 26.0f;
  void SetText(const std::string& text) { Text = text; }
  void SetTextRenderColor(const FColor& color) { TextRenderColor = color; }
  void SetWorldSize(float size) { WorldSize = size; }
};

// A sound source; keeps its sound, play state and parameters (nothing is heard headless).
class UAudioComponent : public USceneComponent {
  QALT_DECLARE_CLASS(UAudioComponent, USceneComponent)

 public:
  USoundBase* Sound = nullptr;
  void SetSound(USoundBase* sound) { Sound = sound; }
  void Play(float start_time = 0.0f);
  void Stop();
  bool IsPlaying() const { return playing_; }
  float GetPlayStartTime() const { return start_time_; }
  void SetFloatParameter(const std::string& name, float value) { float_params_[name] = value; }
  // 0 for a parameter never set.
  float GetFloatParameter(const std::string& name) const;

 private:
  bool playing_ = false;
  float start_time_ = 0.0f;
  std::map<std::string, float> float_params_;
};

// Holds its children at a distance behind it; keeps its settings.
class USpringArmComponent : public USceneComponent {
  QALT_DECLARE_CLASS(USpringArmComponent, USceneComponent)

 public:
  float TargetArmLength = 300.0f;
  FVector SocketOffset;
  FVector TargetOffset;
  bool bUsePawnControlRotation = false;
  bool bDoCollisionTest = true;
  bool bEnableCameraLag = false;
  bool bEnableCameraRotationLag = false;
  float CameraLagSpeed = 10.0f;
  float CameraRotationLagSpeed = 10.0f;
  bool bInheritPitch = true;
  bool bInheritYaw = true;
  bool bInheritRoll = true;
};

// Spawns an actor of its class when registered in a world and attaches it to itself; destroys
// it when unregistered.
class UChildActorComponent : public USceneComponent {
  QALT_DECLARE_CLASS(UChildActorComponent, USceneComponent)

 public:
  // Replaces the child actor (destroying the old one) when the component is registered.
  void SetChildActorClass(UClass* cls);
  UClass* GetChildActorClass() const { return child_class_; }
  AActor* GetChildActor() const { return child_; }
  void CreateChildActor();
  void DestroyChildActor();

 protected:
  void OnRegister() override;
  void OnUnregister() override;

 private:
  UClass* child_class_ = nullptr;
  AActor* child_ = nullptr;
};

}  // namespace engine
