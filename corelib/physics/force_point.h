#pragma once

#include "corelib/foundation/value_types.h"
#include "corelib/physics/force_torque.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// A point of a body where a force acts (a rotor) or a drag face, in the body frame. Each update
// asks `computeForceTorque` for what acts at the point now; the base computes nothing. The pose
// is fixed when the point is made. What a body's step reads of it comes first, so that a drag
// face's step reads a line or two of it.
class ForcePoint : public SteppedObject {
 public:
  ForcePoint(const Vec3f& position_body, const Vec3f& normal_body, float drag_factor);

  void update() override;

  const Vec3f& getPosition() const { return position_; }
  const Vec3f& getNormal() const { return normal_; }
  const ForceTorque& getForceTorque() const { return force_torque_; }
  float getDragFactor() const { return drag_factor_; }

 protected:
  void doReset() override;
  virtual void computeForceTorque(ForceTorque& out);

 private:
  Vec3f position_;
  Vec3f normal_;
  float drag_factor_;
  ForceTorque force_torque_;
};

}  // namespace qalt
