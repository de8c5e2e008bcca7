#pragma once

#include "corelib/foundation/value_types.h"
#include "corelib/physics/rigid_body.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

class ParallelSteps;

// Advances its rigid bodies (not owned) by one step per update. The base steps nothing: its
// update is the ordering check alone, its reset resets every body, its report is empty.
class PhysicsEngine : public SteppedGroup<RigidBody> {
 public:
  void update() override { SteppedObject::update(); }
  void writeReport(ReportWriter& /*writer*/) override {}
  // Wind in m/s, world NED frame.
  virtual void setWind(const Vec3f& /*wind_ned*/) {}
  // The threads the engine may step its bodies on (not owned; null: the caller's alone).
  void setParallelSteps(ParallelSteps* parallel) { parallel_ = parallel; }

 protected:
  ParallelSteps* getParallelSteps() const { return parallel_; }

 private:
  ParallelSteps* parallel_ = nullptr;
};

}  // namespace qalt
