#pragma once

#include <sstream>

#include "corelib/foundation/rate_limited_log.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/force_torque.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/parallel_members.h"
#include "corelib/physics/physics_engine.h"
#include "corelib/physics/rigid_body.h"

namespace qalt {

// The built-in integrator. Per body and step: sum the force points, add drag against the wind
// and gravity, integrate with averaged accelerations, move the pose, and answer a contact on
// that move (from the body's contact finder), a newly reported collision or a grounded body with
// an impulse response with restitution, friction and an optional ground lock. Runs under the
// physics world's lock and each body's own lock; the step allocates nothing but a found
// contact's object name.
class FastPhysicsEngine : public PhysicsEngine {
 public:
  explicit FastPhysicsEngine(bool enable_ground_lock = true, const Vec3f& wind_ned = Vec3f::Zero());

  // Adds the body and starts its step timer at the clock's current time.
  void insert(RigidBody* body) override;
  void erase(RigidBody* body) override;
  void clear() override;
  // Steps every body, those that step independently on the engine's threads when it has them.
  // A body that throws does not stop the others; once all have stepped a single failure is
  // rethrown as it was, several (in member order) as one SteppedFailures.
  void update() override;
  // Per body: "Phys", "Is Grounded", "Force (world)", "Torque (body)".
  void writeReport(ReportWriter& writer) override;
  void setWind(const Vec3f& wind_ned) override { wind_ = wind_ned; }
  // Each body's move, contact and sensors are its own.
  bool stepsBodiesAlone() const override { return true; }
  void stepBody(RigidBody& body) override { updateBody(body); }

  const Vec3f& getWind() const { return wind_; }
  bool isGroundLockEnabled() const { return enable_ground_lock_; }

 protected:
  // Restarts every body's step timer; the bodies themselves are reset by their owners.
  void doReset() override;

 private:
  void updateBody(RigidBody& body);

  std::ostringstream debug_text_;
  ParallelMembers<RigidBody> parallel_bodies_;
  bool enable_ground_lock_;
  Vec3f wind_;
  common_utils::RateLimitedLog orientation_nan_log_;
};

// The steps of FastPhysicsEngine, exposed for their own tests. `dt` in seconds; world vectors in
// NED, angular ones in the body frame.

// The free (collision-less) next state and the body's total force (world) and torque (body).
void computeNextKinematicsFree(double dt, RigidBody& body, const BodyKinematics& current,
                               BodyKinematics& next, ForceTorque& next_force_torque,
                               const Vec3f& wind_ned, common_utils::RateLimitedLog& nan_log);

// Drag of the body's faces in the flow of the average velocities against the wind: force in the
// world frame, torque in the body frame. Faces with a normal flow of 0.1 m/s or less add nothing.
ForceTorque getDragForceTorque(const RigidBody& body, const Quatf& orientation,
                               const Vec3f& avg_linear_velocity, const Vec3f& avg_angular_velocity,
                               const Vec3f& wind_ned);

// Moves the pose by the average velocities over dt; logs (at a limited rate) a NaN orientation.
void integratePose(double dt, const BodyKinematics& current, const Vec3f& avg_linear_velocity,
                   const Vec3f& avg_angular_velocity, BodyKinematics& next,
                   common_utils::RateLimitedLog& nan_log);

// Impulse response to `info` on the free result in `next`; false (and nothing changed) when the
// free velocity already leaves the surface. With the ground lock a falling body on a near
// vertical contact lands: it keeps only its yaw, stops and becomes grounded.
bool applyCollisionResponse(double dt, const CollisionInfo& info, RigidBody& body,
                            const BodyKinematics& current, BodyKinematics& next,
                            ForceTorque& next_force_torque, bool enable_ground_lock);

}  // namespace qalt
