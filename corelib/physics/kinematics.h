#pragma once

#include "corelib/foundation/seq_locked.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// Kinematic state of a body. Position, velocity and acceleration are in the world NED frame;
// angular velocity and acceleration in the body frame; the orientation rotates body to world.
struct BodyKinematics {
  Vec3f position = Vec3f::Zero();              // m, world
  Quatf orientation = Quatf::Identity();       // body -> world
  Vec3f linear_velocity = Vec3f::Zero();       // m/s, world
  Vec3f angular_velocity = Vec3f::Zero();      // rad/s, body
  Vec3f linear_acceleration = Vec3f::Zero();   // m/s^2, world
  Vec3f angular_acceleration = Vec3f::Zero();  // rad/s^2, body
};

// The ground-truth kinematics holder of one body. The stepping thread writes the current state
// every step; every reader, the sensors on the stepping thread included, takes a whole copy
// (`getState`) without a lock, and none sees a half-written state.
class Kinematics : public SteppedObject {
 public:
  explicit Kinematics(const BodyKinematics& initial = BodyKinematics());

  // A copy of the current state; callable from any thread.
  BodyKinematics getState() const;
  // Replaces the current state; callable from any thread.
  void setState(const BodyKinematics& state);
  const BodyKinematics& getInitialState() const { return initial_; }

  // Position, Orientation, Lin-Vel, Lin-Accl, Ang-Vel, Ang-Accl.
  void writeReport(ReportWriter& writer) override;

 protected:
  void doReset() override;

 private:
  // The record every step reads and writes first, on the object's first lines.
  SeqLocked<BodyKinematics> current_;
  BodyKinematics initial_;
};

}  // namespace qalt
