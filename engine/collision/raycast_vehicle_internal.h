#pragma once

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include <BulletDynamics/Vehicle/btRaycastVehicle.h>
#include <Eigen/Core>

#include "engine/collision/vehicle_drivetrain.h"
#include "engine/collision/vehicle_setup.h"

namespace engine::collision::internal {

// One vehicle of the dynamics: Bullet's ray-cast vehicle on a simulated chassis body, driven by
// its drivetrain. Wheels ray-cast against the bodies the chassis blocks, never the chassis.
// Game thread (the dynamics' step) only; the link is the way in and out for other threads.
class RaycastVehicle {
 public:
  RaycastVehicle(VehicleSetup setup, std::shared_ptr<VehicleLink> link, btDynamicsWorld* world);
  ~RaycastVehicle();
  RaycastVehicle(const RaycastVehicle&) = delete;
  RaycastVehicle& operator=(const RaycastVehicle&) = delete;

  // Takes the link's rest and gear requests; done every step, whether the chassis moves or not.
  void TakeRequests();
  // Applies one fixed step's drive, brakes, steering, suspension and tyre forces to the chassis,
  // ahead of the world's step. `body_offset` is where the chassis body's origin sits from the
  // chassis component's origin, in the component's axes (cm).
  void Apply(btRigidBody* chassis, const Eigen::Vector3d& body_offset, double dt);
  // Publishes the readings; `chassis` is nullptr while the chassis does not simulate.
  void Publish(const btRigidBody* chassis);

 private:
  class ChassisVehicle;
  class Raycaster;

  void Bind(btRigidBody* chassis, const Eigen::Vector3d& body_offset);
  double SteeringShare(double speed_km_h) const;
  double ForwardSpeed(const btRigidBody& chassis) const;
  double DrivenWheelSpeed() const;
  void ApplyAirDrag(btRigidBody* chassis, double dt) const;

  VehicleSetup setup_;
  std::shared_ptr<VehicleLink> link_;
  Drivetrain drivetrain_;
  std::unique_ptr<Raycaster> raycaster_;
  std::unique_ptr<ChassisVehicle> vehicle_;
  Eigen::Vector3d body_offset_ = Eigen::Vector3d::Zero();
  // Per wheel, from the last step: degrees per second, and whether it touched the ground.
  std::vector<double> rotation_speeds_;
  std::vector<bool> in_contact_;
};

}  // namespace engine::collision::internal
