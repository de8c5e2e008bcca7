/*
 * Builds the actor's components in its constructor: the scene root is made first, so that the cine
 * camera component can be attached to it and follow it.
 */
#include "engine/render/cine_camera_actor.h"

#include "engine/render/cine_camera_component.h"

namespace engine {

QALT_IMPLEMENT_CLASS(ACineCameraActor, "CineCameraActor", "CinematicCamera", [](UClass&) {})

ACineCameraActor::ACineCameraActor(const std::string& camera_component_name) {
  auto* root = CreateDefaultSubobject<USceneComponent>("SceneComponent");
  SetRootComponent(root);
  camera_component_ = CreateDefaultSubobject<UCineCameraComponent>(camera_component_name);
  camera_component_->AttachToComponent(root, FAttachmentTransformRules::KeepRelativeTransform());
}

}  // namespace engine
