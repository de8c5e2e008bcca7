#pragma once

#include <string>

#include "engine/framework/actor.h"

namespace engine {

class UCineCameraComponent;

// An actor to look through: a scene root "SceneComponent" carrying a cine camera component,
// named "CameraComponent" unless a subclass names it otherwise.
class ACineCameraActor : public AActor {
  QALT_DECLARE_CLASS(ACineCameraActor, AActor)

 public:
  explicit ACineCameraActor(const std::string& camera_component_name = "CameraComponent");

  UCineCameraComponent* GetCineCameraComponent() const { return camera_component_; }

 private:
  UCineCameraComponent* camera_component_ = nullptr;
};

}  // namespace engine
