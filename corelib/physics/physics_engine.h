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

  // Whether the engine's step is nothing but each body's own step, which `stepBody` takes on
  // any thread: a world may then step each body right after the member it belongs to, in one
  // run over the vehicles, in place of `update`. The base says no.
  virtual bool stepsBodiesAlone() const { return false; }
  // In place of `update`, for an engine that steps its bodies alone: the step's ordering check,
  // then `stepBody` once for every body.
  void beginStep() { SteppedObject::update(); }
  virtual void stepBody(RigidBody& /*body*/) {}

 protected:
  ParallelSteps* getParallelSteps() const { return parallel_; }

 private:
  ParallelSteps* parallel_ = nullptr;
};

}  // namespace qalt
