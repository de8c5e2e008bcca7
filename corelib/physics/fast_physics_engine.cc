#include "corelib/physics/fast_physics_engine.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/physics/report_writer.h"
#include "corelib/physics/stepped_failures.h"

namespace qalt {

namespace {

constexpr float kSpeedOfLightSq = 8.9875515e16f;      // (m/s)^2
constexpr float kInverseSpeedOfLight = 3.335641e-9f;  // s/m
constexpr float kDragFlowThreshold = 0.1f;            // m/s along a face normal
constexpr float kCollisionSpeedThreshold = 0.1f;      // m/s
constexpr float kGroundNormalTolerance = 0.25f;
constexpr float kCollisionAngularDamping = 0.9f;
// Fewer bodies than this to each thread would cost more in waking threads than they save.
constexpr size_t kBodiesPerThread = 16;

// Both are the unit-quaternion rotation v + w t + u x t with t = 2 (u x v).
Vec3f toWorld(const Vec3f& v_body, const Quatf& orientation) {
  return orientation * v_body;
}

Vec3f toBody(const Vec3f& v_world, const Quatf& orientation) {
  return worldToBodyFrame(v_world, orientation);
}

// Scales a speed above the speed of light back down to it and drops the matching acceleration.
void clampToSpeedOfLight(Vec3f& velocity, Vec3f& acceleration) {
  if (velocity.squaredNorm() > kSpeedOfLightSq) {
    velocity /= velocity.norm() * kInverseSpeedOfLight;
    acceleration.setZero();
  }
}

}  // namespace

// ---------------------------------------------------------------- engine

FastPhysicsEngine::FastPhysicsEngine(bool enable_ground_lock, const Vec3f& wind_ned)
    : enable_ground_lock_(enable_ground_lock), wind_(wind_ned) {
  setName("FastPhysicsEngine");
}

void FastPhysicsEngine::erase(RigidBody* body) {
  PhysicsEngine::erase(body);
  parallel_bodies_.note(getMembers());
}

void FastPhysicsEngine::clear() {
  PhysicsEngine::clear();
  parallel_bodies_.note(getMembers());
}

void FastPhysicsEngine::insert(RigidBody* body) {
  PhysicsEngine::insert(body);
  parallel_bodies_.note(getMembers());
  const FastPhysicsEngine& self = *this;
  body->setLastKinematicsTime(self.getClock()->nowNanos());
}

void FastPhysicsEngine::doReset() {
  const TimePointNs now = getClock()->nowNanos();
  for (RigidBody* body : getMembers()) {
    body->setLastKinematicsTime(now);
  }
}

void FastPhysicsEngine::update() {
  SteppedObject::update();
  SteppedFailureList failures;
  // Each body's move, contact and sensors are its own; the scene they meet is only read.
  const TimePointNs now = globalClockNow();
  auto step = [this, now](RigidBody& body) {
    const StepClockScope body_clock(now);
    updateBody(body);
  };
  parallel_bodies_.stepAll(getMembers(), getParallelSteps(), kBodiesPerThread, failures, step);
  failures.rethrow();
}

void FastPhysicsEngine::updateBody(RigidBody& body) {
  // dt is measured before the body lock is taken.
  const TimePointNs now = globalClockNow();
  const double dt = static_cast<double>(now - body.getLastKinematicsTime()) * 1e-9;
  body.setLastKinematicsTime(now);

  std::lock_guard<std::mutex> guard(body.getMutex());
  const BodyKinematics current = body.getKinematics();
  BodyKinematics next;
  ForceTorque next_force_torque;
  computeNextKinematicsFree(dt, body, current, next, next_force_torque, wind_,
                            orientation_nan_log_);
  // The contact search sweeps the body along this move, so it must be sane already.
  next = body.saneState(next);

  // A contact on this step's own move is answered in this step: the body never ends a step in
  // or past what it met, whatever the frame rate, clock speed or number of bodies.
  if (ContactFinder* finder = body.getContactFinder()) {
    CollisionInfo found;
    if (finder->findContact(Pose3D(current.position, current.orientation),
                            Pose3D(next.position, next.orientation), found))
      body.setCollisionInfo(found);
  }

  // The engine side writes the collision record only under the world lock, which this step
  // holds too, so it is read in place (no copy of its name on the step path).
  const CollisionInfo& collision = body.getCollisionInfo();
  CollisionTally& tally = body.getCollisionTally();
  if (tally.grounded ||
      (collision.has_collided && collision.time_stamp != tally.last_collision_time_stamp)) {
    const bool applied = applyCollisionResponse(dt, collision, body, current, next,
                                                next_force_torque, enable_ground_lock_);
    tally.last_collision_time_stamp = collision.time_stamp;
    ++tally.collision_response_count;
    if (applied &&
        next.linear_velocity.squaredNorm() > kCollisionSpeedThreshold * kCollisionSpeedThreshold) {
      ++tally.collision_with_speed_count;
    }
  }

  body.setForceTorque(next_force_torque);
  body.updateKinematics(next);
}

void FastPhysicsEngine::writeReport(ReportWriter& writer) {
  for (RigidBody* body : getMembers()) {
    writer.writeValue("Phys", debug_text_.str());
    writer.writeValue("Is Grounded", body->isGrounded() ? 1 : 0);
    writer.writeValue("Force (world)", body->getForceTorque().force);
    writer.writeValue("Torque (body)", body->getForceTorque().torque);
  }
}

// ---------------------------------------------------------------- free step

void computeNextKinematicsFree(double dt, RigidBody& body, const BodyKinematics& current,
                               BodyKinematics& next, ForceTorque& next_force_torque,
                               const Vec3f& wind_ned, common_utils::RateLimitedLog& nan_log) {
  const RigidBody& const_body = body;

  // Sum of the force points: force in the body frame, then rotated; torque stays in the body.
  Vec3f force = Vec3f::Zero();
  Vec3f torque = Vec3f::Zero();
  for (unsigned i = 0; i < const_body.forcePointCount(); ++i) {
    const ForcePoint& point = const_body.getForcePoint(i);
    const ForceTorque& acting = point.getForceTorque();
    force += acting.force;
    torque += acting.torque + point.getPosition().cross(acting.force);
  }
  force = toWorld(force, current.orientation);

  const float half_dt = static_cast<float>(dt) * 0.5f;
  Vec3f avg_linear_velocity = Vec3f::Zero();
  Vec3f avg_angular_velocity = Vec3f::Zero();
  const Vec3f gravity = body.getEnvironment().getState().gravity;
  const float mass = body.getMass();

  if (body.isGrounded()) {
    // A grounded body rests until its own force reaches its weight.
    if (force.squaredNorm() >= (gravity * mass).squaredNorm()) {
      body.setGrounded(false);
    }
    next_force_torque = ForceTorque::zero();
    next.linear_acceleration.setZero();
  } else {
    avg_linear_velocity = current.linear_velocity + current.linear_acceleration * half_dt;
    avg_angular_velocity = current.angular_velocity + current.angular_acceleration * half_dt;
    const ForceTorque drag = getDragForceTorque(
        const_body, current.orientation, avg_linear_velocity, avg_angular_velocity, wind_ned);
    next_force_torque.force = force + drag.force;
    next_force_torque.torque = torque + drag.torque;
    next.linear_acceleration = next_force_torque.force * (1 / mass) + gravity;
  }

  if (body.isGrounded()) {
    next.angular_acceleration.setZero();
    next.linear_velocity.setZero();
    next.angular_velocity.setZero();
  } else {
    const Eigen::Matrix3f& inertia = body.getInertia();
    next.angular_acceleration =
        body.getInertiaInv() *
        (next_force_torque.torque - avg_angular_velocity.cross(inertia * avg_angular_velocity));
    next.linear_velocity = current.linear_velocity +
                           (current.linear_acceleration + next.linear_acceleration) * half_dt;
    next.angular_velocity = current.angular_velocity +
                            (current.angular_acceleration + next.angular_acceleration) * half_dt;
    clampToSpeedOfLight(next.linear_velocity, next.linear_acceleration);
    clampToSpeedOfLight(next.angular_velocity, next.angular_acceleration);
  }

  integratePose(dt, current, avg_linear_velocity, avg_angular_velocity, next, nan_log);
}

ForceTorque getDragForceTorque(const RigidBody& body, const Quatf& orientation,
                               const Vec3f& avg_linear_velocity, const Vec3f& avg_angular_velocity,
                               const Vec3f& wind_ned) {
  ForceTorque result;
  const float air_density = body.getEnvironment().getState().air_density;
  const Vec3f velocity_body = toBody(avg_linear_velocity - wind_ned, orientation);
  auto add_face = [&](const Vec3f& position, const Vec3f& normal, float drag_factor) {
    const Vec3f flow = velocity_body + avg_angular_velocity.cross(position);
    const float normal_flow = normal.dot(flow);
    if (normal_flow > kDragFlowThreshold) {
      const Vec3f drag = -(air_density * drag_factor * normal_flow * normal_flow) * normal;
      result.force += drag;
      result.torque += position.cross(drag);
    }
  };
  // A body that keeps its faces' shapes side by side is read there: a few lines, not a face's
  // object each.
  const unsigned count = body.dragFaceCount();
  if (body.dragFaceShapes() != nullptr && body.dragFaceShapeCount() == count) {
    const RigidBody::DragFaceShape* shapes = body.dragFaceShapes();
    for (unsigned i = 0; i < count; ++i) {
      add_face(shapes[i].position, shapes[i].normal, shapes[i].drag_factor);
    }
  } else {
    for (unsigned i = 0; i < count; ++i) {
      const ForcePoint& face = body.getDragFace(i);
      add_face(face.getPosition(), face.getNormal(), face.getDragFactor());
    }
  }
  result.force = toWorld(result.force, orientation);
  return result;
}

void integratePose(double dt, const BodyKinematics& current, const Vec3f& avg_linear_velocity,
                   const Vec3f& avg_angular_velocity, BodyKinematics& next,
                   common_utils::RateLimitedLog& nan_log) {
  const float dt_f = static_cast<float>(dt);
  next.position = current.position + avg_linear_velocity * dt_f;

  const float angle_rate = avg_angular_velocity.norm();
  if (!(angle_rate > 0)) {  // zero or NaN
    next.orientation = current.orientation;
    return;
  }
  const float half_angle = angle_rate * dt_f * 0.5f;
  const Vec3f axis = avg_angular_velocity / angle_rate;
  const Vec3f xyz = axis * std::sin(half_angle);
  const Quatf delta(std::cos(half_angle), xyz.x(), xyz.y(), xyz.z());
  // Right-multiplied: the rotation is about the body-frame axis.
  next.orientation = current.orientation * delta;
  if (next.orientation.coeffs().hasNaN()) {
    nan_log.logMessage("orientation had NaN!", -2);
  }
  const float norm_sq = next.orientation.squaredNorm();
  if (norm_sq > 0) {
    next.orientation.coeffs() /= std::sqrt(norm_sq);
  }
}

// ---------------------------------------------------------------- collision response

bool applyCollisionResponse(double dt, const CollisionInfo& info, RigidBody& body,
                            const BodyKinematics& current, BodyKinematics& next,
                            ForceTorque& next_force_torque, bool enable_ground_lock) {
  if (next.linear_velocity.dot(info.normal) >= 0) {
    return false;
  }

  // A full step of the old acceleration here, unlike the half step of the free integration.
  const float t = static_cast<float>(dt);
  const Vec3f avg_linear_velocity = current.linear_velocity + current.linear_acceleration * t;
  const Vec3f avg_angular_velocity = current.angular_velocity + current.angular_acceleration * t;

  // The lever arm is in the world frame and enters the body-frame products unrotated.
  const Vec3f r = info.impact_point - info.position;
  const Vec3f normal_body = toBody(info.normal, current.orientation);

  // Ground: a contact normal close to the body's vertical axis.
  const float d = std::abs(std::abs(normal_body.z()) - 1);
  bool ground = d <= kGroundNormalTolerance ||
                d < kGroundNormalTolerance * std::max(std::abs(normal_body.z()), 1.0f);
  const bool falling = avg_linear_velocity.z() > std::abs(avg_linear_velocity.x()) &&
                       avg_linear_velocity.z() > std::abs(avg_linear_velocity.y());

  float restitution = body.getRestitution();
  float friction = body.getFriction();
  if (ground && falling) {
    restitution = 0;
    friction = 1;
  } else {
    ground = false;
  }

  const float mass = body.getMass();
  const float inverse_mass = 1 / mass;
  const Eigen::Matrix3f& inertia_inv = body.getInertiaInv();
  const Vec3f velocity_body = toBody(avg_linear_velocity, current.orientation);
  const Vec3f contact_velocity = velocity_body + avg_angular_velocity.cross(r);
  const float normal_speed = normal_body.dot(contact_velocity);

  // Normal impulse.
  const Vec3f r_cross_n = r.cross(normal_body);
  const float j = -(1 + restitution) * normal_speed /
                  (inverse_mass + normal_body.dot((inertia_inv * r_cross_n).cross(r)));
  next.linear_velocity = avg_linear_velocity + info.normal * (j * inverse_mass);
  next.angular_velocity = avg_angular_velocity + r_cross_n * j;

  // Friction impulse along the tangential contact velocity.
  const Vec3f tangent_velocity = contact_velocity - normal_body * normal_speed;
  const float tangent_speed_sq = tangent_velocity.squaredNorm();
  const Vec3f tangent_body = tangent_speed_sq > 0
                                 ? Vec3f(tangent_velocity / std::sqrt(tangent_speed_sq))
                                 : tangent_velocity;
  const Vec3f r_cross_t = r.cross(tangent_body);
  const float jt = -(tangent_velocity.norm() * friction) /
                   (inverse_mass + tangent_body.dot((inertia_inv * r_cross_t).cross(r)));
  next.linear_velocity += toWorld(tangent_body, current.orientation) * jt;
  next.angular_velocity += (r_cross_t / mass) * jt;

  next.angular_velocity *= kCollisionAngularDamping;
  next.linear_acceleration.setZero();
  next.angular_acceleration.setZero();
  next.position = current.position;
  next.orientation = current.orientation;

  if (enable_ground_lock && ground) {
    // Landed: level at the current heading, at rest where the hit was recorded.
    float pitch = 0, roll = 0, yaw = 0;
    toEulerAngles(next.orientation, pitch, roll, yaw);
    next.orientation = toQuaternion(0, 0, yaw);
    next.linear_velocity.setZero();
    next.angular_velocity.setZero();
    next.position = info.position;
    body.setGrounded(true);
    next.linear_acceleration = avg_linear_velocity * (-0.5f * mass);
  } else {
    next.position = info.position + info.normal * info.penetration_depth + next.linear_velocity * t;
  }

  next_force_torque = ForceTorque::zero();
  return true;
}

}  // namespace qalt
