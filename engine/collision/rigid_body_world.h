#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "engine/collision/collision_responses.h"
#include "engine/collision/component_desc.h"
#include "engine/collision/shape.h"
#include "engine/collision/vehicle_setup.h"
#include "engine/core/transform.h"

class btBroadphaseInterface;
class btCollisionDispatcher;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btOverlapFilterCallback;
class btSequentialImpulseConstraintSolver;

namespace engine::collision {
namespace internal {
class RaycastVehicle;
}

// A component as the dynamics see it: its simple collision placed in the world, whether it is
// simulated (falls and is pushed) or static (moved only by its owner), and whom it collides with.
struct RigidBodyDesc {
  Shape shape = BoxShape{};
  FTransform transform;
  bool simulated = false;
  bool gravity = true;
  CollisionChannel object_type = CollisionChannel::kWorldStatic;
  CollisionResponses responses;
  // A simulated body's mass in kg; 0 takes kDensity × its shape box's volume.
  double mass_kg = 0.0;
  // Scales the shape's inertia about each of its axes.
  Eigen::Vector3d inertia_scale = Eigen::Vector3d::Ones();
  // Moves the centre of mass from the shape's centre, in the component's axes (cm).
  Eigen::Vector3d centre_of_mass_offset = Eigen::Vector3d::Zero();
  // Surface of the body; a contact takes the product of both bodies' values.
  double friction = kDefaultFriction;
  double restitution = kDefaultRestitution;

  static constexpr double kDefaultFriction = 0.5;
  static constexpr double kDefaultRestitution = 0.0;
};

// Bullet's rigid-body dynamics of the world's primitive components, in engine units (cm, cm/s,
// rad/s). Two bodies collide when each blocks the other's object channel; static bodies never
// collide with each other. Steps are fixed (kStepSeconds): a frame's time runs as whole steps and
// the remainder carries over, so the same frames give the same motion bit for bit. Simulated
// bodies never sleep, so a moved static body always wakes what rests on it. Game thread only.
class RigidBodyWorld {
 public:
  static constexpr double kStepSeconds = 1.0 / 120.0;
  // A frame runs at most this many steps; a longer frame's excess time is dropped.
  static constexpr int kMaxStepsPerFrame = 24;
  // Mass per volume of a simulated body's box, kg per cubic centimetre (water).
  static constexpr double kDensity = 0.001;
  // Bounds of a sane simulated body beside a position the scene's traces take
  // (kMaxTraceCoordinate): speeds just above the speed of light (cm/s) and its number in rad/s.
  // A step that leaves a body beyond them, or not finite, puts it back where it last was sane,
  // at rest, and warns once for the body.
  static constexpr double kMaxSpeed = 3e10;
  static constexpr double kMaxAngularSpeed = 3e8;

  RigidBodyWorld();
  ~RigidBodyWorld();
  RigidBodyWorld(const RigidBodyWorld&) = delete;
  RigidBodyWorld& operator=(const RigidBodyWorld&) = delete;

  // Adds the body or updates it; a simulated body that stays so keeps its velocities and a body
  // whose geometry is unchanged is only moved (and given its new surface). False (and no body) when
  // the shape has no simple collision, such as a zero scale, or the placement is not finite.
  bool SetBody(ComponentId id, const RigidBodyDesc& desc);
  void RemoveBody(ComponentId id);
  bool HasBody(ComponentId id) const { return bodies_.count(id) != 0; }

  // Replaces a simulated body's velocities (linear cm/s, angular rad/s about world axes).
  void SetVelocities(ComponentId id, const Eigen::Vector3d& linear, const Eigen::Vector3d& angular);
  void SetGravityZ(double gravity_z);

  // Makes the body `chassis` a wheeled vehicle, replacing one it had: while the body simulates,
  // every step drives it from the link's controls, its wheels ray-cast against the bodies it
  // blocks, and the link's readings are refreshed after each Step. The vehicle outlives
  // rebuilds of the body and waits while it is static or gone.
  void SetVehicle(ComponentId chassis, const VehicleSetup& setup,
                  std::shared_ptr<VehicleLink> link);
  void RemoveVehicle(ComponentId chassis);
  bool HasVehicle(ComponentId chassis) const { return vehicles_.count(chassis) != 0; }

  void Step(double delta_seconds);
  // Forgets the time carried over from earlier Steps, so the next one counts its steps afresh.
  void DropPendingTime() { pending_seconds_ = 0; }

  struct BodyState {
    ComponentId id = kNoComponent;
    // The component's placement: the body's, less the shape's offset, with the scale it has.
    FTransform transform;
    Eigen::Vector3d linear_velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d angular_velocity = Eigen::Vector3d::Zero();
  };
  // Every simulated body, in id order.
  std::vector<BodyState> SimulatedStates() const;

  // Two bodies that came into contact during the last Step: the contact point, the normal on b
  // pointing towards a, and the impulse that pushed them apart (kg·cm/s).
  struct Contact {
    ComponentId a = kNoComponent;
    ComponentId b = kNoComponent;
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    Eigen::Vector3d normal_on_b = Eigen::Vector3d::UnitZ();
    double impulse = 0.0;
  };
  // In a stable order (by the pair's ids).
  const std::vector<Contact>& NewContacts() const { return new_contacts_; }

 private:
  struct Body;

  void AddToWorld(ComponentId id, const RigidBodyDesc& desc);
  void TakeContacts();
  // Puts every simulated body a step left not sane back where it last was sane.
  void KeepBodiesSane();
  void StepVehicles(double dt);
  void PublishVehicles();
  // Places the static bodies whose moves were left waiting.
  void PlacePending();

  std::unique_ptr<btDefaultCollisionConfiguration> configuration_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btBroadphaseInterface> broadphase_;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
  std::unique_ptr<btOverlapFilterCallback> filter_;
  std::unique_ptr<btDiscreteDynamicsWorld> world_;
  std::map<ComponentId, std::unique_ptr<Body>> bodies_;
  // The same bodies by id, found without a walk down the tree: every pawn's move of a frame sets
  // its body, and at 500 drones each walk met a cache miss at every level.
  std::unordered_map<ComponentId, Body*> by_id_;
  // The simulated ones among bodies_, in the same order: a step looks at these alone, since the
  // static bodies (every pawn and the world's meshes) outnumber them by far.
  std::map<ComponentId, Body*> simulated_;
  double pending_seconds_ = 0.0;
  std::set<std::pair<ComponentId, ComponentId>> touching_;
  std::vector<Contact> new_contacts_;
  std::map<ComponentId, std::unique_ptr<internal::RaycastVehicle>> vehicles_;
  // Static bodies moved while nothing was simulated and no vehicle drove, not yet placed.
  std::vector<Body*> pending_placements_;
};

}  // namespace engine::collision
