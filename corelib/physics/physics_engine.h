#pragma once

#include "corelib/foundation/value_types.h"
#include "corelib/physics/rigid_body.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// Advances its rigid bodies (not owned) by one step per update. The base steps nothing: its
// update is the ordering check alone, its reset resets every body, its report is empty.
class PhysicsEngine : public SteppedGroup<RigidBody> {
 public:
  void update() override { SteppedObject::update(); }
  void writeReport(ReportWriter& /*writer*/) override {}
  // Wind in m/s, world NED frame.
  virtual void setWind(const Vec3f& /*wind_ned*/) {}
};

}  // namespace qalt
