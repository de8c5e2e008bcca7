#pragma once

#include <vector>

#include "Source/Camera/pip_camera.h"
#include "Source/Vehicles/Multirotor/multirotor_pawn_events.h"
#include "corelib/api/named_object_map.h"
#include "engine/framework/game_framework.h"

namespace engine {
class URotatingMovementComponent;
}  // namespace engine

namespace qalt {

// The body of a multirotor: its blueprint supplies the mesh and one rotating-movement component
// per propeller ("Rotation0", "Rotation1", ...). The physics runs elsewhere; the pawn only
// follows its adapter and spins its propellers at the rotor speeds it is handed. Game thread.
class AFlyingPawn : public engine::APawn {
  QALT_DECLARE_CLASS(AFlyingPawn, engine::APawn)

 public:
  AFlyingPawn();

  void Tick(float delta_seconds) override;
  // Drops the camera references and the propeller handlers.
  void EndPlay(engine::EEndPlayReason::Type reason) override;
  // Hands the hit to the collision handlers unchanged; nothing else.
  void NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                 engine::UPrimitiveComponent* other_comp, bool self_moved,
                 const engine::FVector& hit_location, const engine::FVector& hit_normal,
                 const engine::FVector& normal_impulse, const engine::FHitResult& hit) override;

  MultirotorPawnEvents& getPawnEvents() { return pawn_events_; }
  const std::vector<engine::URotatingMovementComponent*>& getRotatingMovements() const {
    return rotating_movements_;
  }

  // Takes the cameras the blueprint places as child actors ("FrontCenterCamera" and the
  // others); a child that is not a camera actor, or missing, leaves its member null.
  void setUpPawnCameras();
  // By the names clients use: "front_center" (also "0", "" and "fpv"), "front_right" ("1"),
  // "front_left" ("2"), "bottom_center" ("3"), "back_center" ("4").
  NamedObjectMap<APIPCamera> getCameras() const;

  // Scales every propeller's spin.
  float RotatorFactor = 1.0f;
  APIPCamera* camera_front_left_ = nullptr;
  APIPCamera* camera_front_right_ = nullptr;
  APIPCamera* camera_front_center_ = nullptr;
  APIPCamera* camera_back_center_ = nullptr;
  APIPCamera* camera_bottom_center_ = nullptr;

 private:
  void findRotatingMovements(const std::vector<RotorActuatorInfo>& rotors);
  // The scene component of that name under the root, made when there is none.
  engine::USceneComponent* propellerNamed(const std::string& name);
  void spinPropellers(const std::vector<RotorActuatorInfo>& rotors);

  std::vector<engine::URotatingMovementComponent*> rotating_movements_;
  MultirotorPawnEvents pawn_events_;
  int find_connection_ = 0;
};

}  // namespace qalt
