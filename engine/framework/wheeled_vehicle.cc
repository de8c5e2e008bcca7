/*
 * Builds the pawn from two default parts, a physics-simulated mesh as root and a four-wheel
 * movement that drives it.
 */
#include "engine/framework/wheeled_vehicle.h"

#include "engine/framework/static_mesh_component.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"

namespace engine {

QALT_IMPLEMENT_CLASS(AWheeledVehicle, "WheeledVehicle", "Engine", [](UClass&) {})

AWheeledVehicle::AWheeledVehicle() {
  mesh_ = CreateDefaultSubobject<UStaticMeshComponent>("VehicleMesh");
  SetRootComponent(mesh_);
  mesh_->SetCollisionProfileName("Pawn");
  mesh_->SetSimulatePhysics(true);
  movement_ = CreateDefaultSubobject<UWheeledVehicleMovementComponent4W>("VehicleMovement");
  // Named outright, so the mesh stays the chassis even if a subclass picks another root.
  movement_->UpdatedComponent = mesh_;
}

UWheeledVehicleMovementComponent* AWheeledVehicle::GetVehicleMovementComponent() const {
  return movement_;
}

}  // namespace engine
