/*
 * Gives placed level actors their components and makes selected fields and functions reachable by
 * name through reflection. Light actors hand a component class down to a shared ALight
 * constructor, so SetIntensity works through one base pointer whatever the kind of light. The sky
 * sphere refers to a separate sun actor and takes over its direction only when UpdateSunDirection
 * runs, so turning the sun leaves the stored direction as it was until the next call.
 */
#include "engine/framework/level_actors.h"

#include "engine/framework/static_mesh_component.h"

namespace engine {

QALT_IMPLEMENT_CLASS(AStaticMeshActor, "StaticMeshActor", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(ULightComponent, "LightComponent", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("Intensity", &ULightComponent::Intensity));
})
QALT_IMPLEMENT_CLASS(UPointLightComponent, "PointLightComponent", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("AttenuationRadius", &UPointLightComponent::AttenuationRadius));
})
QALT_IMPLEMENT_CLASS(USpotLightComponent, "SpotLightComponent", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("InnerConeAngle", &USpotLightComponent::InnerConeAngle));
  c.AddProperty(MakeProperty("OuterConeAngle", &USpotLightComponent::OuterConeAngle));
})
QALT_IMPLEMENT_CLASS(ALight, "Light", "Engine", [](UClass& c) {
  c.AddFunction(MakeFunction("SetIntensity", &ALight::SetIntensity));
})
QALT_IMPLEMENT_CLASS(ADirectionalLight, "DirectionalLight", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(APointLight, "PointLight", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(ASpotLight, "SpotLight", "Engine", [](UClass&) {})
QALT_IMPLEMENT_CLASS(ASkySphere, "SkySphere", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("Directional light actor", &ASkySphere::DirectionalLightActor));
  c.AddFunction(MakeFunction("UpdateSunDirection", &ASkySphere::UpdateSunDirection));
})

AStaticMeshActor::AStaticMeshActor() {
  mesh_ = CreateDefaultSubobject<UStaticMeshComponent>("StaticMeshComponent0");
}

QALT_IMPLEMENT_CLASS(UExponentialHeightFogComponent, "ExponentialHeightFogComponent", "Engine",
                     [](UClass&) {})
QALT_IMPLEMENT_CLASS(AExponentialHeightFog, "ExponentialHeightFog", "Engine", [](UClass&) {})

AExponentialHeightFog::AExponentialHeightFog() {
  SetRootComponent(CreateDefaultSubobject<UExponentialHeightFogComponent>("HeightFogComponent0"));
}

ALight::ALight() : ALight(ULightComponent::StaticClass()) {}

// Point and spot lights arrive here with their own component class. The cast is unchecked, so
// component_class must be ULightComponent or a class derived from it.
ALight::ALight(const UClass* component_class) {
  light_ = static_cast<ULightComponent*>(AddComponent(component_class, "LightComponent0"));
}

void ALight::SetIntensity(float intensity) {
  light_->SetIntensity(intensity);
}

ASkySphere::ASkySphere() {
  CreateDefaultSubobject<USceneComponent>("Base");
}

void ASkySphere::UpdateSunDirection() {
  // Without a live sun actor the last direction stays, which is (0, 0, 1) until a first successful
  // update. A sun facing (1, 0, 0) gives (-1, 0, 0).
  if (DirectionalLightActor == nullptr || DirectionalLightActor->IsPendingKill())
    return;
  // The light travels along the sun actor's forward axis, so the sun lies the other way.
  sun_direction_ = -DirectionalLightActor->GetActorForwardVector();
}

}  // namespace engine
