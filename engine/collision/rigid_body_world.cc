#include "engine/collision/rigid_body_world.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/eigen_conversions.h"

namespace engine::collision {
namespace {

using internal::ConvexBody;
using internal::FromBullet;
using internal::ToBullet;

bool SameShape(const Shape& a, const Shape& b) {
  if (a.index() != b.index()) {
    return false;
  }
  return std::visit(
      [&](const auto& first) {
        using T = std::decay_t<decltype(first)>;
        const T& second = std::get<T>(b);
        if constexpr (std::is_same_v<T, BoxShape>) {
          return first.half_extents == second.half_extents;
        } else if constexpr (std::is_same_v<T, SphereShape>) {
          return first.radius == second.radius;
        } else if constexpr (std::is_same_v<T, CylinderShape>) {
          return first.radius == second.radius && first.half_height == second.half_height;
        } else if constexpr (std::is_same_v<T, PlaneShape>) {
          return first.half_extents == second.half_extents;
        } else {
          return first.mesh == second.mesh;
        }
      },
      a);
}

// What a Bullet body's user pointer leads to.
struct BodyRecord {
  ComponentId id = kNoComponent;
  RigidBodyDesc desc;
};

const BodyRecord& RecordOf(const btCollisionObject* object) {
  return *static_cast<const BodyRecord*>(object->getUserPointer());
}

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
    return desc_a.responses.Get(desc_b.object_type) == CollisionResponse::kBlock &&
           desc_b.responses.Get(desc_a.object_type) == CollisionResponse::kBlock;
  }
};

}  // namespace

struct RigidBodyWorld::Body : BodyRecord {
  ConvexBody convex;
  std::unique_ptr<btRigidBody> body;
};

RigidBodyWorld::RigidBodyWorld()
    : configuration_(std::make_unique<btDefaultCollisionConfiguration>()),
      dispatcher_(std::make_unique<btCollisionDispatcher>(configuration_.get())),
      broadphase_(std::make_unique<btDbvtBroadphase>()),
      solver_(std::make_unique<btSequentialImpulseConstraintSolver>()),
      filter_(std::make_unique<ResponseFilter>()),
      world_(std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(),
                                                       solver_.get(), configuration_.get())) {
  world_->getPairCache()->setOverlapFilterCallback(filter_.get());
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
  auto found = bodies_.find(id);
  if (found != bodies_.end()) {
    Body& body = *found->second;
    const bool same = body.desc.simulated == desc.simulated && body.desc.gravity == desc.gravity &&
                      body.desc.object_type == desc.object_type &&
                      SameShape(body.desc.shape, desc.shape) &&
                      body.desc.transform.Scale3D == desc.transform.Scale3D;
    bool same_responses = true;
    for (int c = 0; c < kCollisionChannelCount; ++c) {
      const auto channel = static_cast<CollisionChannel>(c);
      same_responses &= body.desc.responses.Get(channel) == desc.responses.Get(channel);
    }
    if (same && same_responses) {
      body.desc.transform = desc.transform;
      body.body->setWorldTransform(internal::ConvexToWorld(body.convex, desc.transform));
      world_->updateSingleAabb(body.body.get());
      return true;
    }
  }
  // Rebuild, carrying the motion over while the body stays simulated.
  btVector3 linear(0, 0, 0);
  btVector3 angular(0, 0, 0);
  const bool keep_motion =
      found != bodies_.end() && found->second->desc.simulated && desc.simulated;
  if (keep_motion) {
    linear = found->second->body->getLinearVelocity();
    angular = found->second->body->getAngularVelocity();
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
  // Bullet takes shapes as mutable but only reads them; the convex is shared with the queries.
  auto* shape = const_cast<btConvexShape*>(body->convex.shape.get());
  btScalar mass = 0;
  btVector3 inertia(0, 0, 0);
  if (desc.simulated) {
    btVector3 min;
    btVector3 max;
    shape->getAabb(btTransform::getIdentity(), min, max);
    const btVector3 size = max - min;
    mass = static_cast<btScalar>(std::max(1e-3, kDensity * size.x() * size.y() * size.z()));
    shape->calculateLocalInertia(mass, inertia);
  }
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
  info.m_startWorldTransform = internal::ConvexToWorld(body->convex, desc.transform);
  body->body = std::make_unique<btRigidBody>(info);
  body->body->setUserPointer(static_cast<BodyRecord*>(body.get()));
  if (desc.simulated) {
    body->body->setActivationState(DISABLE_DEACTIVATION);
  }
  world_->addRigidBody(body->body.get());
  if (desc.simulated && !desc.gravity) {
    body->body->setFlags(body->body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    body->body->setGravity(btVector3(0, 0, 0));
  }
  bodies_[id] = std::move(body);
}

void RigidBodyWorld::RemoveBody(ComponentId id) {
  auto found = bodies_.find(id);
  if (found == bodies_.end()) {
    return;
  }
  world_->removeRigidBody(found->second->body.get());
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
  if (!std::isfinite(delta_seconds) || delta_seconds <= 0.0) {
    return;
  }
  pending_seconds_ += delta_seconds;
  int steps = 0;
  while (pending_seconds_ >= kStepSeconds && steps < kMaxStepsPerFrame) {
    // No substepping inside Bullet: exactly one fixed step per call.
    world_->stepSimulation(static_cast<btScalar>(kStepSeconds), 0);
    pending_seconds_ -= kStepSeconds;
    ++steps;
    TakeContacts();
  }
  if (steps == kMaxStepsPerFrame) {
    pending_seconds_ = std::min(pending_seconds_, kStepSeconds);
  }
  std::sort(new_contacts_.begin(), new_contacts_.end(), [](const Contact& x, const Contact& y) {
    return std::make_pair(x.a, x.b) < std::make_pair(y.a, y.b);
  });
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
  for (const auto& [id, body] : bodies_) {
    if (!body->desc.simulated) {
      continue;
    }
    const btTransform& world = body->body->getWorldTransform();
    const btQuaternion q = world.getRotation();
    const Eigen::Quaterniond rotation(q.w(), q.x(), q.y(), q.z());
    BodyState state;
    state.id = id;
    state.transform =
        FTransform(ToFQuat(rotation),
                   ToFVector(FromBullet(world.getOrigin()) - rotation * body->convex.centre),
                   body->desc.transform.Scale3D);
    state.linear_velocity = FromBullet(body->body->getLinearVelocity());
    state.angular_velocity = FromBullet(body->body->getAngularVelocity());
    states.push_back(state);
  }
  return states;
}

}  // namespace engine::collision
