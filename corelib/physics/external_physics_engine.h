#pragma once

#include "corelib/physics/physics_engine.h"

namespace qalt {

// Integrates nothing: each step lets every body refresh itself from the pose the engine side
// set (its kinematics holder's update, then the body's update).
class ExternalPhysicsEngine : public PhysicsEngine {
 public:
  void update() override;
  // "ExternalPhysicsEngine: 1" and "Is Grounded" per body.
  void writeReport(ReportWriter& writer) override;

 protected:
  void doReset() override {}
};

}  // namespace qalt
