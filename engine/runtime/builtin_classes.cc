/*
 * Fills the class registry up front by calling StaticClass() on a fixed list of object, actor,
 * component, asset and widget classes. The engine's constructor runs it before it scans the
 * content folder, starts the modules or loads a level, so a class can be found by name even if no
 * other code has used it yet. It keeps no state of its own: the registry entries made by the calls
 * are its whole effect.
 */
#include "engine/runtime/builtin_classes.h"

#include "engine/assets/data_assets.h"
#include "engine/assets/material.h"
#include "engine/assets/static_mesh.h"
#include "engine/assets/texture.h"
#include "engine/framework/blueprint_function_library.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/landscape.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/skinned_mesh_component.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/input/input_component.h"
#include "engine/render/camera_component.h"
#include "engine/render/cine_camera_actor.h"
#include "engine/render/cine_camera_component.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/ui/user_widget.h"

namespace engine {

// The array is there to have each call evaluated, in the order listed; the pointers it collects
// are dropped, and the cast to void keeps the compiler from warning about an unused variable.
// Calling this again repeats the calls but registers nothing new, since registration belongs to a
// class's first use. An engine class that content names, and that nothing else touches beforehand,
// has to be added to this list to be found.
void RegisterBuiltinClasses() {
  // Each StaticClass() registers its class on first use.
  const UClass* classes[] = {
      UObject::StaticClass(),
      AActor::StaticClass(),
      UActorComponent::StaticClass(),
      USceneComponent::StaticClass(),
      UPrimitiveComponent::StaticClass(),
      UStaticMeshComponent::StaticClass(),
      USkinnedMeshComponent::StaticClass(),
      USkeletalMeshComponent::StaticClass(),
      ULandscapeComponent::StaticClass(),
      URotatingMovementComponent::StaticClass(),
      UTextRenderComponent::StaticClass(),
      UAudioComponent::StaticClass(),
      USpringArmComponent::StaticClass(),
      UChildActorComponent::StaticClass(),
      USceneCaptureComponent2D::StaticClass(),
      UCameraComponent::StaticClass(),
      UCineCameraComponent::StaticClass(),
      ACineCameraActor::StaticClass(),
      UTextureRenderTarget2D::StaticClass(),
      UInputComponent::StaticClass(),
      ULightComponent::StaticClass(),
      AWorldSettings::StaticClass(),
      APawn::StaticClass(),
      AController::StaticClass(),
      APlayerController::StaticClass(),
      AHUD::StaticClass(),
      APlayerStart::StaticClass(),
      AGameModeBase::StaticClass(),
      UBlueprintFunctionLibrary::StaticClass(),
      AStaticMeshActor::StaticClass(),
      ALandscapeProxy::StaticClass(),
      ALight::StaticClass(),
      ADirectionalLight::StaticClass(),
      APointLight::StaticClass(),
      ASpotLight::StaticClass(),
      UPointLightComponent::StaticClass(),
      USpotLightComponent::StaticClass(),
      ASkySphere::StaticClass(),
      AExponentialHeightFog::StaticClass(),
      UExponentialHeightFogComponent::StaticClass(),
      UWorld::StaticClass(),
      UStaticMesh::StaticClass(),
      UMaterialInterface::StaticClass(),
      UMaterial::StaticClass(),
      UMaterialInstanceDynamic::StaticClass(),
      UTexture::StaticClass(),
      UTexture2D::StaticClass(),
      UDataAsset::StaticClass(),
      UPhysicalMaterial::StaticClass(),
      USkeletalMesh::StaticClass(),
      USoundBase::StaticClass(),
      USoundCue::StaticClass(),
      UParticleSystem::StaticClass(),
      UMaterialParameterCollection::StaticClass(),
      UBlueprint::StaticClass(),
      UWidgetBlueprint::StaticClass(),
      UUserWidget::StaticClass(),
  };
  (void)classes;
}

}  // namespace engine
