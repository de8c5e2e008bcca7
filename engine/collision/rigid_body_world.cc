#include "engine/collision/rigid_body_world.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <type_traits>
#include <variant>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/raycast_vehicle_internal.h"
#include "engine/collision/rigid_body_record_internal.h"
#include "engine/collision/trace.h"
#include "engine/collision/triangle_mesh.h"
#include "engine/core/engine_log.h"

namespace engine::collision {
namespace {

using internal::BodyRecord;
using internal::ConvexBody;
using internal::FromBullet;
using internal::RecordOf;
using internal::ToBullet;

// Lets two bodies meet when each blocks the other's object channel and one of them moves.
class ResponseFilter : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0,
                               btBroadphaseProxy* proxy1) const override {
    const auto* a = static_cast<const btCollisionObject*>(proxy0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(proxy1->m_clientObject);
    if (a->isStaticObject() && b->isStaticObject()) {
      return false;
    }
    const RigidBodyDesc& desc_a = RecordOf(a).desc;
    const RigidBodyDesc& desc_b = RecordOf(b).desc;
    return internal::Blocks(desc_a, desc_b) && internal::Blocks(desc_b, desc_a);
  }
};

}  // namespace

struct RigidBodyWorld::Body : BodyRecord {
  ConvexBody convex;
  // Where a step that leaves the body not sane puts it back; whether that was reported.
  btTransform last_sane;
  bool fault_reported = false;
  // Where the body's origin, its centre of mass, sits from the component's origin, in the
  // component's axes.
  Eigen::Vector3d origin_offset = Eigen::Vector3d::Zero();
  // The convex about a centre of mass moved off its centre.
  std::unique_ptr<btCompoundShape> shifted;
  // A static triangle mesh collides as its triangles (scaled), not as its box.
  std::unique_ptr<btTriangleMesh> triangles;
  std::unique_ptr<btBvhTriangleMeshShape> concave;
  std::unique_ptr<btRigidBody> body;
  // Its placement (desc) waits for the next step or change of the world.
  bool placement_pending = false;
};

namespace {

btTransform BodyToWorld(const Eigen::Vector3d& origin_offset, const FTransform& transform) {
  const Eigen::Quaterniond rotation = ToEigen(transform.Rotation).normalized();
  const Eigen::Vector3d origin = ToEigen(transform.Translation) + rotation * origin_offset;
  return btTransform(
      btQuaternion(static_cast<btScalar>(rotation.x()), static_cast<btScalar>(rotation.y()),
                   static_cast<btScalar>(rotation.z()), static_cast<btScalar>(rotation.w())),
      ToBullet(origin));
}

// A value that is not finite or is negative keeps the default, as Bullet would carry it into
// every contact.
void SetSurface(btRigidBody& body, const RigidBodyDesc& desc) {
  const auto valid = [](double value, double fallback) {
    return static_cast<btScalar>(std::isfinite(value) && value >= 0.0 ? value : fallback);
  };
  body.setFriction(valid(desc.friction, RigidBodyDesc::kDefaultFriction));
  body.setRestitution(valid(desc.restitution, RigidBodyDesc::kDefaultRestitution));
}

bool IsSane(const btRigidBody& body) {
  const Eigen::Vector3d origin = FromBullet(body.getWorldTransform().getOrigin());
  const btQuaternion q = body.getWorldTransform().getRotation();
  const Eigen::Vector3d linear = FromBullet(body.getLinearVelocity());
  const Eigen::Vector3d angular = FromBullet(body.getAngularVelocity());
  return IsTraceablePoint(origin) && Eigen::Vector4d(q.x(), q.y(), q.z(), q.w()).allFinite() &&
         linear.allFinite() && linear.cwiseAbs().maxCoeff() <= RigidBodyWorld::kMaxSpeed &&
         angular.allFinite() && angular.cwiseAbs().maxCoeff() <= RigidBodyWorld::kMaxAngularSpeed;
}

bool SameMass(const RigidBodyDesc& a, const RigidBodyDesc& b) {
  return a.mass_kg == b.mass_kg && a.inertia_scale == b.inertia_scale &&
         a.centre_of_mass_offset == b.centre_of_mass_offset;
}

}  // namespace

RigidBodyWorld::RigidBodyWorld()
    : configuration_(std::make_unique<btDefaultCollisionConfiguration>()),
      dispatcher_(std::make_unique<btCollisionDispatcher>(configuration_.get())),
      broadphase_(std::make_unique<btDbvtBroadphase>()),
      solver_(std::make_unique<btSequentialImpulseConstraintSolver>()),
      filter_(std::make_unique<ResponseFilter>()),
      world_(std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(),
                                                       solver_.get(), configuration_.get())) {
  world_->getPairCache()->setOverlapFilterCallback(filter_.get());
  // Every step refreshes every body's bounds, static ones included, though a static body's are
  // refreshed as it is placed: the broadphase moves a body it has not heard of for two steps to
  // its tree of bodies at rest, and the next move of that body (a pawn's, each frame) then tests
  // it against every other body at once, which costs far more than the refresh.
  world_->setGravity(btVector3(0, 0, -980));
}

RigidBodyWorld::~RigidBodyWorld() {
  for (auto& [id, body] : bodies_) {
    world_->removeRigidBody(body->body.get());
  }
}

bool RigidBodyWorld::SetBody(ComponentId id, const RigidBodyDesc& desc) {
  // Bullet would carry a non-finite placement into every body it touches.
  const FTransform& t = desc.transform;
  const Eigen::Quaterniond rotation = ToEigen(t.Rotation);
  if (!ToEigen(t.Translation).allFinite() || !rotation.coeffs().allFinite() ||
      rotation.norm() == 0.0) {
    RemoveBody(id);
    return false;
  }
  const auto indexed = by_id_.find(id);
  Body* const found = indexed != by_id_.end() ? indexed->second : nullptr;
  if (found != nullptr) {
    Body& body = *found;
    const bool same = body.desc.simulated == desc.simulated && body.desc.gravity == desc.gravity &&
                      body.desc.object_type == desc.object_type &&
                      SameShape(body.desc.shape, desc.shape) && SameMass(body.desc, desc) &&
                      body.desc.transform.Scale3D == desc.transform.Scale3D;
    bool same_responses = true;
    for (int c = 0; c < kCollisionChannelCount; ++c) {
      const auto channel = static_cast<CollisionChannel>(c);
      same_responses &= body.desc.responses.Get(channel) == desc.responses.Get(channel);
    }
    if (same && same_responses) {
      body.desc.transform = desc.transform;
      body.desc.friction = desc.friction;
      body.desc.restitution = desc.restitution;
      // While nothing is simulated and no vehicle drives, nothing meets a static body until that
      // changes: it is placed then, once, rather than at each of its moves (every pawn's, each
      // frame).
      if (!desc.simulated && simulated_.empty() && vehicles_.empty()) {
        if (!body.placement_pending) {
          body.placement_pending = true;
          pending_placements_.push_back(&body);
        }
        return true;
      }
      PlacePending();
      SetSurface(*body.body, desc);
      body.body->setWorldTransform(BodyToWorld(body.origin_offset, desc.transform));
      world_->updateSingleAabb(body.body.get());
      return true;
    }
  }
  PlacePending();
  // Rebuild, carrying the motion over while the body stays simulated.
  btVector3 linear(0, 0, 0);
  btVector3 angular(0, 0, 0);
  const bool keep_motion = found != nullptr && found->desc.simulated && desc.simulated;
  if (keep_motion) {
    linear = found->body->getLinearVelocity();
    angular = found->body->getAngularVelocity();
  }
  RemoveBody(id);
  AddToWorld(id, desc);
  auto added = bodies_.find(id);
  if (added == bodies_.end()) {
    return false;
  }
  if (keep_motion) {
    added->second->body->setLinearVelocity(linear);
    added->second->body->setAngularVelocity(angular);
  }
  return true;
}

void RigidBodyWorld::AddToWorld(ComponentId id, const RigidBodyDesc& desc) {
  ConvexBody convex = std::visit(
      [&](const auto& shape) {
        return internal::MakeConvexBody(SweepShape(shape), ToEigen(desc.transform.Scale3D));
      },
      desc.shape);
  if (convex.empty()) {
    return;
  }
  auto body = std::make_unique<Body>();
  body->id = id;
  body->desc = desc;
  body->convex = std::move(convex);
  body->origin_offset = body->convex.centre;
  // Bullet takes shapes as mutable but only reads them; the convex is shared with the queries.
  auto* convex_shape = const_cast<btConvexShape*>(body->convex.shape.get());
  btCollisionShape* shape = convex_shape;
  const auto* mesh = std::get_if<MeshShape>(&desc.shape);
  if (!desc.simulated && mesh != nullptr && mesh->mesh != nullptr) {
    // Bullet moves no concave shape, so only a static mesh takes its triangles; its origin is
    // the component's.
    const Eigen::Vector3f scale = ToEigen(desc.transform.Scale3D).cast<float>();
    body->triangles = std::make_unique<btTriangleMesh>();
    for (const TriangleMesh::Triangle& t : mesh->mesh->triangles()) {
      const auto corner = [&](std::uint32_t index) {
        const Eigen::Vector3f v = mesh->mesh->vertices()[index].cwiseProduct(scale);
        return btVector3(v.x(), v.y(), v.z());
      };
      body->triangles->addTriangle(corner(t[0]), corner(t[1]), corner(t[2]), true);
    }
    body->concave = std::make_unique<btBvhTriangleMeshShape>(body->triangles.get(), true);
    body->concave->setMargin(0);
    body->origin_offset = Eigen::Vector3d::Zero();
    shape = body->concave.get();
  }
  const Eigen::Vector3d& com_offset = desc.centre_of_mass_offset;
  if (desc.simulated && com_offset.allFinite() && !com_offset.isZero()) {
    body->origin_offset += com_offset;
    body->shifted = std::make_unique<btCompoundShape>(false);
    body->shifted->addChildShape(btTransform(btQuaternion::getIdentity(), ToBullet(-com_offset)),
                                 convex_shape);
    shape = body->shifted.get();
  }
  btScalar mass = 0;
  btVector3 inertia(0, 0, 0);
  if (desc.simulated) {
    btVector3 min;
    btVector3 max;
    convex_shape->getAabb(btTransform::getIdentity(), min, max);
    const btVector3 size = max - min;
    const bool given = std::isfinite(desc.mass_kg) && desc.mass_kg > 0.0;
    mass = static_cast<btScalar>(given ? desc.mass_kg
                                       : std::max(1e-3, kDensity * size.x() * size.y() * size.z()));
    // The shape's own inertia about its centre, scaled per axis.
    convex_shape->calculateLocalInertia(mass, inertia);
    if (desc.inertia_scale.allFinite() && (desc.inertia_scale.array() > 0.0).all())
      inertia *= ToBullet(desc.inertia_scale);
  }
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
  info.m_startWorldTransform = BodyToWorld(body->origin_offset, desc.transform);
  body->last_sane = info.m_startWorldTransform;
  body->body = std::make_unique<btRigidBody>(info);
  SetSurface(*body->body, desc);
  body->body->setUserPointer(static_cast<BodyRecord*>(body.get()));
  if (desc.simulated) {
    body->body->setActivationState(DISABLE_DEACTIVATION);
  }
  world_->addRigidBody(body->body.get());
  if (desc.simulated && !desc.gravity) {
    body->body->setFlags(body->body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body->body->setGravity(btVector3(0, 0, 0));
  }
  if (desc.simulated) {
    simulated_[id] = body.get();
  }
  by_id_[id] = body.get();
  bodies_[id] = std::move(body);
}

void RigidBodyWorld::PlacePending() {
  // In the order they were first left waiting.
  for (Body* body : pending_placements_) {
    body->placement_pending = false;
    SetSurface(*body->body, body->desc);
    body->body->setWorldTransform(BodyToWorld(body->origin_offset, body->desc.transform));
    world_->updateSingleAabb(body->body.get());
  }
  pending_placements_.clear();
}

void RigidBodyWorld::RemoveBody(ComponentId id) {
  auto found = bodies_.find(id);
  if (found == bodies_.end()) {
    return;
  }
  PlacePending();
  world_->removeRigidBody(found->second->body.get());
  simulated_.erase(id);
  by_id_.erase(id);
  bodies_.erase(found);
  for (auto it = touching_.begin(); it != touching_.end();) {
    it = (it->first == id || it->second == id) ? touching_.erase(it) : std::next(it);
  }
}

void RigidBodyWorld::SetVelocities(ComponentId id, const Eigen::Vector3d& linear,
                                   const Eigen::Vector3d& angular) {
  auto found = bodies_.find(id);
  if (found == bodies_.end() || !found->second->desc.simulated || !linear.allFinite() ||
      !angular.allFinite()) {
    return;
  }
  PlacePending();
  found->second->body->setLinearVelocity(ToBullet(linear));
  found->second->body->setAngularVelocity(ToBullet(angular));
}

void RigidBodyWorld::SetGravityZ(double gravity_z) {
  if (std::isfinite(gravity_z)) {
    world_->setGravity(btVector3(0, 0, static_cast<btScalar>(gravity_z)));
  }
}

void RigidBodyWorld::Step(double delta_seconds) {
  new_contacts_.clear();
  if (!simulated_.empty() || !vehicles_.empty())
    PlacePending();
  if (!std::isfinite(delta_seconds) || delta_seconds <= 0.0) {
    return;
  }
  pending_seconds_ += delta_seconds;
  int steps = 0;
  while (pending_seconds_ >= kStepSeconds && steps < kMaxStepsPerFrame) {
    StepVehicles(kStepSeconds);
    // Nothing simulated and no vehicle: the step would move nothing and meet nothing (static
    // bodies never meet one another), yet refresh every body's bounds, each drone's every frame,
    // though a body placed has its bounds refreshed then.
    // No substepping inside Bullet: exactly one fixed step per call.
    if (!simulated_.empty() || !vehicles_.empty())
      world_->stepSimulation(static_cast<btScalar>(kStepSeconds), 0);
    KeepBodiesSane();
    pending_seconds_ -= kStepSeconds;
    ++steps;
    TakeContacts();
  }
  if (steps == kMaxStepsPerFrame) {
    pending_seconds_ = std::min(pending_seconds_, kStepSeconds);
  }
  PublishVehicles();
  std::sort(new_contacts_.begin(), new_contacts_.end(), [](const Contact& x, const Contact& y) {
    return std::make_pair(x.a, x.b) < std::make_pair(y.a, y.b);
  });
}

void RigidBodyWorld::KeepBodiesSane() {
  for (auto& [id, body] : simulated_) {
    btRigidBody& rigid = *body->body;
    if (IsSane(rigid)) {
      body->last_sane = rigid.getWorldTransform();
      continue;
    }
    if (!body->fault_reported) {
      body->fault_reported = true;
      const btVector3& at = rigid.getWorldTransform().getOrigin();
      const btVector3& speed = rigid.getLinearVelocity();
      std::ostringstream text;
      text << "Rigid body of component " << id << ": a step left it at (" << at.x() << ", "
           << at.y() << ", " << at.z() << ") moving at (" << speed.x() << ", " << speed.y() << ", "
           << speed.z() << "), not finite or beyond what the world takes; it is put back where "
           << "it last was, at rest (later faults of this body are not reported)";
      EngineLog(LogEngine, ELogVerbosity::Warning, text.str());
    }
    // At rest: the motion is what went wrong, and repeating it would fail the same way.
    rigid.setWorldTransform(body->last_sane);
    rigid.setInterpolationWorldTransform(body->last_sane);
    rigid.setLinearVelocity(btVector3(0, 0, 0));
    rigid.setAngularVelocity(btVector3(0, 0, 0));
    rigid.setInterpolationLinearVelocity(btVector3(0, 0, 0));
    rigid.setInterpolationAngularVelocity(btVector3(0, 0, 0));
    rigid.clearForces();
    world_->updateSingleAabb(&rigid);
  }
}

void RigidBodyWorld::SetVehicle(ComponentId chassis, const VehicleSetup& setup,
                                std::shared_ptr<VehicleLink> link) {
  PlacePending();
  vehicles_[chassis] =
      std::make_unique<internal::RaycastVehicle>(setup, std::move(link), world_.get());
}

void RigidBodyWorld::RemoveVehicle(ComponentId chassis) {
  PlacePending();
  vehicles_.erase(chassis);
}

void RigidBodyWorld::StepVehicles(double dt) {
  for (auto& [id, vehicle] : vehicles_) {
    vehicle->TakeRequests();
    auto found = bodies_.find(id);
    if (found != bodies_.end() && found->second->desc.simulated)
      vehicle->Apply(found->second->body.get(), found->second->origin_offset, dt);
  }
}

void RigidBodyWorld::PublishVehicles() {
  for (auto& [id, vehicle] : vehicles_) {
    vehicle->TakeRequests();
    auto found = bodies_.find(id);
    const bool moving = found != bodies_.end() && found->second->desc.simulated;
    vehicle->Publish(moving ? found->second->body.get() : nullptr);
  }
}

void RigidBodyWorld::TakeContacts() {
  std::set<std::pair<ComponentId, ComponentId>> touching;
  const int manifolds = dispatcher_->getNumManifolds();
  for (int m = 0; m < manifolds; ++m) {
    const btPersistentManifold* manifold = dispatcher_->getManifoldByIndexInternal(m);
    const btManifoldPoint* deepest = nullptr;
    double impulse = 0.0;
    for (int p = 0; p < manifold->getNumContacts(); ++p) {
      const btManifoldPoint& point = manifold->getContactPoint(p);
      if (point.getDistance() > 0) {
        continue;
      }
      impulse += point.getAppliedImpulse();
      if (deepest == nullptr || point.getDistance() < deepest->getDistance()) {
        deepest = &point;
      }
    }
    if (deepest == nullptr) {
      continue;
    }
    const ComponentId a = RecordOf(manifold->getBody0()).id;
    const ComponentId b = RecordOf(manifold->getBody1()).id;
    const auto key = std::minmax(a, b);
    touching.insert(key);
    if (touching_.count(key) != 0 ||
        std::any_of(new_contacts_.begin(), new_contacts_.end(), [&](const Contact& c) {
          return std::minmax(c.a, c.b) == key;
        })) {
      continue;
    }
    Contact contact;
    contact.a = a;
    contact.b = b;
    contact.point = FromBullet(deepest->getPositionWorldOnB());
    contact.normal_on_b = FromBullet(deepest->m_normalWorldOnB);
    contact.impulse = impulse;
    new_contacts_.push_back(contact);
  }
  touching_ = std::move(touching);
}

std::vector<RigidBodyWorld::BodyState> RigidBodyWorld::SimulatedStates() const {
  std::vector<BodyState> states;
  states.reserve(simulated_.size());
  for (const auto& [id, body] : simulated_) {
    const btTransform& world = body->body->getWorldTransform();
    const btQuaternion q = world.getRotation();
    const Eigen::Quaterniond rotation(q.w(), q.x(), q.y(), q.z());
    BodyState state;
    state.id = id;
    state.transform =
        FTransform(ToFQuat(rotation),
                   ToFVector(FromBullet(world.getOrigin()) - rotation * body->origin_offset),
                   body->desc.transform.Scale3D);
    state.linear_velocity = FromBullet(body->body->getLinearVelocity());
    state.angular_velocity = FromBullet(body->body->getAngularVelocity());
    states.push_back(state);
  }
  return states;
}

}  // namespace engine::collision
