#pragma once

#include <cstdint>
#include <mutex>

#include <Eigen/Core>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/rate_limited_log.h"
#include "corelib/physics/collision_info.h"
#include "corelib/physics/contact_finder.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/force_point.h"
#include "corelib/physics/force_torque.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// Collision bookkeeping of a body, kept by the physics engine's collision response.
struct CollisionTally {
  uint32_t collision_response_count = 0;
  uint32_t collision_with_speed_count = 0;
  TimePointNs last_collision_time_stamp = 0;
  bool grounded = false;
};

// The abstract body a physics engine moves: mass and inertia (body frame), the kinematics and
// environment holders (not owned; the body becomes their parent), force points and drag faces
// (none in the base), the last collision handed in by the engine side and the collision tally.
// The engine holds `getMutex()` for its whole step of the body. What a step writes starts a cache
// line of its own: the world reads every body's first line (its type) on one thread before each
// step, and a step's stores there would take that line from the cores that read it.
class RigidBody : public SteppedObject {
 public:
  // Throws std::invalid_argument for a null holder, a mass that is not positive and finite, or
  // an inertia that cannot be inverted.
  RigidBody(float mass_kg, const Eigen::Matrix3f& inertia_body, Kinematics* kinematics,
            EnvironmentModel* environment);

  // The ordering check, then every force point and every drag face.
  void update() override;
  // The heading "Kinematics".
  void writeReport(ReportWriter& writer) override;
  RigidBody* asRigidBody() override { return this; }

  virtual float getRestitution() const = 0;
  virtual float getFriction() const = 0;
  // The force points (rotors) and drag faces, body frame. The base has none and throws
  // std::out_of_range when asked for one.
  virtual unsigned forcePointCount() const { return 0; }
  virtual const ForcePoint& getForcePoint(unsigned index) const;
  virtual ForcePoint& getForcePoint(unsigned index);
  virtual unsigned dragFaceCount() const { return 0; }
  virtual const ForcePoint& getDragFace(unsigned index) const;
  virtual ForcePoint& getDragFace(unsigned index);
  // What a step reads of each drag face, side by side in face order, when the body keeps it so
  // (then `dragFaceShapeCount` equals `dragFaceCount`); none in the base.
  struct DragFaceShape {
    Vec3f position;
    Vec3f normal;
    float drag_factor;
  };
  const DragFaceShape* dragFaceShapes() const { return drag_face_shapes_; }
  unsigned dragFaceShapeCount() const { return drag_face_shape_count_; }

  // Called by the engine side while it holds the physics world's lock.
  virtual void setCollisionInfo(const CollisionInfo& info) { collision_info_ = info; }
  // Updates the kinematics holder (the external engine's step).
  virtual void updateKinematics();
  // Stores the next state as `saneState` gives it, then updates the kinematics holder. A NaN
  // linear velocity is also logged at a limited rate.
  virtual void updateKinematics(const BodyKinematics& next);
  // `next` when it is sane (kinematics_limits.h); otherwise the last sane state the body held, at
  // rest, with the fault logged once until the body is reset. The engine's step calls it under
  // the body lock, so nothing integrates, sweeps or traces a state that is not finite or absurd.
  BodyKinematics saneState(const BodyKinematics& next);

  float getMass() const { return mass_; }
  const Eigen::Matrix3f& getInertia() const { return inertia_; }
  const Eigen::Matrix3f& getInertiaInv() const { return inertia_inverse_; }
  // A whole copy of the current kinematic state.
  BodyKinematics getKinematics() const { return kinematics_->getState(); }
  Kinematics& getKinematicsHolder() { return *kinematics_; }
  const Kinematics& getKinematicsHolder() const { return *kinematics_; }
  EnvironmentModel& getEnvironment() { return *environment_; }
  const EnvironmentModel& getEnvironment() const { return *environment_; }

  // World-frame force and body-frame torque of the last engine step.
  const ForceTorque& getForceTorque() const { return force_torque_; }
  void setForceTorque(const ForceTorque& force_torque) { force_torque_ = force_torque; }
  const CollisionInfo& getCollisionInfo() const { return collision_info_; }
  // What the engine asks for the contacts of each step's move; none (the default) leaves
  // contacts to the collision records handed in. Not owned; set before the body is stepped.
  ContactFinder* getContactFinder() const { return contact_finder_; }
  void setContactFinder(ContactFinder* finder) { contact_finder_ = finder; }
  CollisionTally& getCollisionTally() { return tally_; }
  const CollisionTally& getCollisionTally() const { return tally_; }
  bool isGrounded() const { return tally_.grounded; }
  void setGrounded(bool grounded) { tally_.grounded = grounded; }
  TimePointNs getLastKinematicsTime() const { return last_kinematics_time_; }
  void setLastKinematicsTime(TimePointNs time) { last_kinematics_time_ = time; }

  std::mutex& getMutex() { return mutex_; }

 protected:
  // Resets the environment (not the kinematics, whose owner resets it), clears the force, the
  // collision record and the tally, then resets every force point and drag face.
  void doReset() override;
  // Names the subclass's copy of its faces' shapes (it must outlive the body and match them).
  void setDragFaceShapes(const DragFaceShape* shapes, unsigned count) {
    drag_face_shapes_ = shapes;
    drag_face_shape_count_ = count;
  }

 private:
  void restartSaneState();

  // Set when the body is built or its engine joined.
  float mass_;
  Eigen::Matrix3f inertia_;
  Eigen::Matrix3f inertia_inverse_;
  Kinematics* kinematics_;
  EnvironmentModel* environment_;
  ContactFinder* contact_finder_ = nullptr;
  const DragFaceShape* drag_face_shapes_ = nullptr;
  unsigned drag_face_shape_count_ = 0;

  // Written by the steps, what each step writes first and together (two lines).
  alignas(64) TimePointNs last_kinematics_time_ = 0;
  ForceTorque force_torque_;
  CollisionTally tally_;
  std::mutex mutex_;
  // The pose a step that turns out not sane returns to; starts at the holder's state.
  Vec3f last_sane_position_ = Vec3f::Zero();
  Quatf last_sane_orientation_ = Quatf::Identity();
  bool state_fault_logged_ = false;
  CollisionInfo collision_info_;
  common_utils::RateLimitedLog nan_velocity_log_;
};

}  // namespace qalt
