#include "engine/collision/raycast_vehicle_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/rigid_body_record_internal.h"

namespace engine::collision::internal {
namespace {

constexpr double kDegreesPerRadian = 180.0 / M_PI;
constexpr double kKmPerHourPerCmPerSecond = 0.036;
// N·m on a wheel of radius r cm pushes with 1e4 / r kg·cm/s² per N·m.
constexpr double kTorqueToForce = 1e4;
// Of the side impulse acting above the ground: less makes the chassis roll less in turns.
constexpr btScalar kRollInfluence = 0.1f;

// The closest body the chassis blocks, never the chassis itself.
class WheelRayCallback : public btCollisionWorld::ClosestRayResultCallback {
 public:
  WheelRayCallback(const btVector3& from, const btVector3& to, const btCollisionObject* chassis)
      : ClosestRayResultCallback(from, to), chassis_(chassis) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return object != chassis_ && Blocks(RecordOf(chassis_).desc, RecordOf(object).desc);
  }

 private:
  const btCollisionObject* chassis_;
};

}  // namespace

class RaycastVehicle::Raycaster : public btVehicleRaycaster {
 public:
  explicit Raycaster(btDynamicsWorld* world) : world_(world) {}
  void SetChassis(const btCollisionObject* chassis) { chassis_ = chassis; }

  void* castRay(const btVector3& from, const btVector3& to,
                btVehicleRaycasterResult& result) override {
    WheelRayCallback callback(from, to, chassis_);
    world_->rayTest(from, to, callback);
    if (!callback.hasHit())
      return nullptr;
    const btRigidBody* body = btRigidBody::upcast(callback.m_collisionObject);
    if (body == nullptr || !body->hasContactResponse())
      return nullptr;
    result.m_hitPointInWorld = callback.m_hitPointWorld;
    result.m_hitNormalInWorld = callback.m_hitNormalWorld.normalized();
    result.m_distFraction = callback.m_closestHitFraction;
    return const_cast<btRigidBody*>(body);
  }

 private:
  btDynamicsWorld* world_;
  const btCollisionObject* chassis_ = nullptr;
};

class RaycastVehicle::ChassisVehicle : public btRaycastVehicle {
 public:
  using btRaycastVehicle::btRaycastVehicle;
};

RaycastVehicle::RaycastVehicle(VehicleSetup setup, std::shared_ptr<VehicleLink> link,
                               btDynamicsWorld* world)
    : setup_(std::move(setup)),
      link_(std::move(link)),
      drivetrain_(setup_.drivetrain),
      raycaster_(std::make_unique<Raycaster>(world)),
      rotation_speeds_(setup_.wheels.size(), 0.0),
      in_contact_(setup_.wheels.size(), false) {}

RaycastVehicle::~RaycastVehicle() = default;

void RaycastVehicle::Bind(btRigidBody* chassis, const Eigen::Vector3d& body_offset) {
  if (vehicle_ != nullptr && vehicle_->getRigidBody() == chassis && body_offset_ == body_offset)
    return;
  // The chassis body is rebuilt when its description changes; the wheels carry over.
  btRaycastVehicle::btVehicleTuning tuning;
  auto vehicle = std::make_unique<ChassisVehicle>(tuning, chassis, raycaster_.get());
  vehicle->setCoordinateSystem(1, 2, 0);
  raycaster_->SetChassis(chassis);
  const double share = 1.0 / static_cast<double>(std::max<size_t>(1, setup_.wheels.size()));
  for (size_t i = 0; i < setup_.wheels.size(); ++i) {
    const WheelSetup& wheel = setup_.wheels[i];
    // The spring hangs from the top of the wheel's travel and is slack at its full drop.
    const double rest_length = wheel.suspension_max_raise + wheel.suspension_max_drop;
    const Eigen::Vector3d top =
        wheel.position + Eigen::Vector3d(0, 0, wheel.suspension_max_raise) - body_offset;
    if (vehicle_ != nullptr) {
      vehicle->addWheel(ToBullet(top), btVector3(0, 0, -1), btVector3(0, -1, 0),
                        static_cast<btScalar>(rest_length), static_cast<btScalar>(wheel.radius),
                        tuning, wheel.max_steer_angle != 0);
      vehicle->m_wheelInfo[static_cast<int>(i)] = vehicle_->m_wheelInfo[static_cast<int>(i)];
      vehicle->m_wheelInfo[static_cast<int>(i)].m_chassisConnectionPointCS = ToBullet(top);
      continue;
    }
    btWheelInfo& info = vehicle->addWheel(
        ToBullet(top), btVector3(0, 0, -1), btVector3(0, -1, 0), static_cast<btScalar>(rest_length),
        static_cast<btScalar>(wheel.radius), tuning, wheel.max_steer_angle != 0);
    // Bullet scales the spring and damper by the chassis mass; each wheel carries its share, so
    // the spring rate per unit of chassis mass is share × ω², the damper's share × 2ζω.
    const double omega = wheel.suspension_natural_frequency;
    info.m_suspensionStiffness = static_cast<btScalar>(share * omega * omega);
    info.m_wheelsDampingCompression = info.m_wheelsDampingRelaxation =
        static_cast<btScalar>(share * 2.0 * wheel.suspension_damping_ratio * omega);
    // Bullet reads the travel in hundredths of its length unit: ours is the centimetre.
    info.m_maxSuspensionTravelCm = static_cast<btScalar>(rest_length * 100.0);
    info.m_maxSuspensionForce = BT_LARGE_FLOAT;
    info.m_frictionSlip = static_cast<btScalar>(wheel.friction_slip);
    info.m_rollInfluence = kRollInfluence;
  }
  vehicle_ = std::move(vehicle);
  body_offset_ = body_offset;
}

double RaycastVehicle::SteeringShare(double speed_km_h) const {
  return setup_.steering_curve.empty() ? 1.0 : Interpolate(setup_.steering_curve, speed_km_h);
}

double RaycastVehicle::ForwardSpeed(const btRigidBody& chassis) const {
  const btMatrix3x3& basis = chassis.getCenterOfMassTransform().getBasis();
  const btVector3 forward(basis[0][0], basis[1][0], basis[2][0]);
  return forward.dot(chassis.getLinearVelocity());
}

double RaycastVehicle::DrivenWheelSpeed() const {
  // A driven wheel off the ground only coasts down in the ray-cast model instead of spinning up
  // with the engine, so it would read the engine slow and let the drive run past the limiter;
  // the engine turns with the driven wheels that touch the ground, and with all of them only
  // while none does.
  double on_ground = 0.0;
  double on_ground_share = 0.0;
  double all = 0.0;
  for (size_t i = 0; i < setup_.wheels.size(); ++i) {
    const double share = setup_.wheels[i].drive_share;
    const double speed = share * rotation_speeds_[i] / kDegreesPerRadian;
    all += speed;
    if (in_contact_[i]) {
      on_ground += speed;
      on_ground_share += share;
    }
  }
  return on_ground_share > 0.0 ? on_ground / on_ground_share : all;
}

void RaycastVehicle::ApplyAirDrag(btRigidBody* chassis, double dt) const {
  if (setup_.drag_area <= 0.0)
    return;
  // Velocity in cm/s; ½ ρ Cd A v² newtons is 100 times that in kg·cm/s².
  const btVector3 velocity = chassis->getLinearVelocity();
  const double speed_m_s = static_cast<double>(velocity.length()) / 100.0;
  if (speed_m_s <= 0.0)
    return;
  const double force = 0.5 * setup_.air_density * setup_.drag_area * speed_m_s * speed_m_s * 100.0;
  const btVector3 direction = velocity / velocity.length();
  chassis->applyCentralImpulse(-direction * static_cast<btScalar>(force * dt));
}

void RaycastVehicle::TakeRequests() {
  if (link_->TakeRestRequest()) {
    drivetrain_.Rest();
    std::fill(rotation_speeds_.begin(), rotation_speeds_.end(), 0.0);
    std::fill(in_contact_.begin(), in_contact_.end(), false);
    if (vehicle_ != nullptr) {
      for (int i = 0; i < vehicle_->getNumWheels(); ++i) {
        btWheelInfo& info = vehicle_->getWheelInfo(i);
        info.m_rotation = info.m_deltaRotation = 0;
        info.m_steering = 0;
        info.m_engineForce = info.m_brake = 0;
      }
      vehicle_->resetSuspension();
    }
  }
  const VehicleLink::GearRequest gear = link_->TakeGearRequest();
  if (gear.pending)
    drivetrain_.SetTargetGear(gear.gear, gear.immediate);
}

void RaycastVehicle::Apply(btRigidBody* chassis, const Eigen::Vector3d& body_offset, double dt) {
  Bind(chassis, body_offset);
  const VehicleControls controls = link_->Controls();
  const double forward_speed = ForwardSpeed(*chassis);

  const Drivetrain::Output drive =
      drivetrain_.Step(controls, forward_speed, DrivenWheelSpeed(), dt);

  const double steer_share = SteeringShare(std::abs(forward_speed) * kKmPerHourPerCmPerSecond);
  for (size_t i = 0; i < setup_.wheels.size(); ++i) {
    const WheelSetup& wheel = setup_.wheels[i];
    const int index = static_cast<int>(i);
    double brake_torque = drive.brake * wheel.max_brake_torque;
    if (controls.handbrake && wheel.affected_by_handbrake)
      brake_torque = std::max(brake_torque, wheel.max_handbrake_torque);
    const double drive_torque = drive.wheel_torque * wheel.drive_share;
    // Bullet ignores a wheel's brake while it drives, so a braked wheel does not drive. Every
    // wheel rolls against its resistance: a drive stronger than it pushes by what is left, a
    // weaker one (or none) leaves a smaller resistance, which Bullet applies as a brake that
    // holds a still wheel without jitter.
    const double rolling = wheel.rolling_resistance_torque;
    double engine_force = 0.0;
    if (brake_torque > 0.0) {
      vehicle_->setBrake(static_cast<btScalar>(brake_torque * kTorqueToForce / wheel.radius * dt),
                         index);
    } else if (std::abs(drive_torque) > rolling) {
      engine_force = std::copysign(std::abs(drive_torque) - rolling, drive_torque) *
                     kTorqueToForce / wheel.radius;
      vehicle_->setBrake(0, index);
    } else {
      vehicle_->setBrake(static_cast<btScalar>((rolling - std::abs(drive_torque)) * kTorqueToForce /
                                               wheel.radius * dt),
                         index);
    }
    vehicle_->applyEngineForce(static_cast<btScalar>(engine_force), index);
    const double steer_degrees = controls.steering * wheel.max_steer_angle * steer_share;
    vehicle_->setSteeringValue(static_cast<btScalar>(steer_degrees / kDegreesPerRadian), index);
  }

  std::vector<btScalar> rotations(setup_.wheels.size());
  for (size_t i = 0; i < setup_.wheels.size(); ++i)
    rotations[i] = vehicle_->getWheelInfo(static_cast<int>(i)).m_rotation;
  vehicle_->updateVehicle(static_cast<btScalar>(dt));
  ApplyAirDrag(chassis, dt);
  for (size_t i = 0; i < setup_.wheels.size(); ++i) {
    btWheelInfo& info = vehicle_->getWheelInfo(static_cast<int>(i));
    in_contact_[i] = info.m_raycastInfo.m_isInContact;
    // A wheel the handbrake holds does not turn, whatever the ground does under it.
    if (controls.handbrake && setup_.wheels[i].affected_by_handbrake) {
      info.m_rotation = rotations[i];
      info.m_deltaRotation = 0;
    }
    rotation_speeds_[i] = (info.m_rotation - rotations[i]) / dt * kDegreesPerRadian;
  }
}

void RaycastVehicle::Publish(const btRigidBody* chassis) {
  VehicleReadings readings;
  readings.forward_speed = chassis != nullptr ? ForwardSpeed(*chassis) : 0.0;
  readings.engine_rpm = drivetrain_.rpm();
  readings.max_rpm = setup_.drivetrain.max_rpm;
  readings.current_gear = drivetrain_.current_gear();
  readings.target_gear = drivetrain_.target_gear();
  readings.wheels.resize(setup_.wheels.size());
  for (size_t i = 0; i < setup_.wheels.size(); ++i) {
    WheelReading& wheel = readings.wheels[i];
    wheel.rotation_speed = rotation_speeds_[i];
    if (vehicle_ == nullptr)
      continue;
    const btWheelInfo& info = vehicle_->getWheelInfo(static_cast<int>(i));
    wheel.steer_angle = info.m_steering * kDegreesPerRadian;
    wheel.in_contact = chassis != nullptr && info.m_raycastInfo.m_isInContact;
    wheel.suspension_offset = setup_.wheels[i].suspension_max_raise -
                              static_cast<double>(info.m_raycastInfo.m_suspensionLength);
  }
  link_->Publish(readings);
}

}  // namespace engine::collision::internal
