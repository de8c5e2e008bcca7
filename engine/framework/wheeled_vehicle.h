#pragma once

#include "engine/framework/game_framework.h"

namespace engine {

class UStaticMeshComponent;
class UWheeledVehicleMovementComponent;
class UWheeledVehicleMovementComponent4W;

// A pawn that drives as a four-wheel vehicle: its root "VehicleMesh" is the chassis, simulating
// physics with the "Vehicle" collision of a pawn, and "VehicleMovement" drives it. The chassis is
// a static mesh, since the stand-in's skinned meshes have no collision; subclasses give it a mesh
// and the wheel bones their movement's set-up names.
class AWheeledVehicle : public APawn {
  QALT_DECLARE_CLASS(AWheeledVehicle, APawn)

 public:
  AWheeledVehicle();
  UStaticMeshComponent* GetMesh() const { return mesh_; }
  UWheeledVehicleMovementComponent* GetVehicleMovementComponent() const;
  UWheeledVehicleMovementComponent4W* GetVehicleMovement() const { return movement_; }

 private:
  UStaticMeshComponent* mesh_ = nullptr;
  UWheeledVehicleMovementComponent4W* movement_ = nullptr;
};

}  // namespace engine
