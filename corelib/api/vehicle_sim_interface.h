#pragma once

#include <string>
#include <vector>

#include "corelib/api/image_capture_base.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/rc_data.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/collision_info.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

class VehicleApiBase;

// What the RPC servers, the recording and the sim mode may ask of one simulated vehicle besides
// its control API. Poses and kinematics are NED metres; the engine side implements it in the
// pawn adapters.
class VehicleSimInterface : public SteppedObject {
 public:
  // Once per frame under the physics lock (copy simulation state for rendering), then outside
  // it (move the pawn); nothing by default.
  virtual void updateRenderedState(float dt) { (void)dt; }
  virtual void updateRendering(float dt) { (void)dt; }

  virtual ImageCaptureBase* getImageCapture() = 0;
  const ImageCaptureBase* getImageCapture() const {
    return const_cast<VehicleSimInterface*>(this)->getImageCapture();
  }

  // Called by the sim mode right after construction.
  virtual void initialize() = 0;
  // True when nothing blocks the line from the vehicle to the point.
  virtual bool testLineOfSightToPoint(const GeoPoint& point) const = 0;
  // In the vehicle's local NED frame.
  virtual Pose3D getPose() const = 0;
  virtual void setPose(const Pose3D& pose, bool ignore_collision) = 0;
  virtual BodyKinematics getGroundTruthKinematics() const = 0;
  virtual void setKinematics(const BodyKinematics& state, bool ignore_collision) = 0;
  virtual LocalEnvironment getGroundTruthEnvironment() const = 0;
  // A copy of the last collision.
  virtual CollisionInfo getCollisionInfo() const = 0;
  // A copy of the last collision; afterwards has_collided is false, the rest unchanged.
  virtual CollisionInfo getCollisionInfoAndReset() = 0;
  // Negative for none.
  virtual int getRemoteControlID() const = 0;
  virtual RCData getRCData() const = 0;
  virtual std::string getVehicleName() const = 0;
  // The vehicle's header or data line of the recording log.
  virtual std::string getRecordFileLine(bool is_header_line) const = 0;
  virtual void toggleTrace() = 0;
  // Colour as r, g, b, a in 0..1.
  virtual void setTraceLine(const std::vector<float>& color_rgba, float thickness) = 0;
  virtual void pawnTick(float dt) = 0;
  // Null for a vehicle without a control API.
  virtual VehicleApiBase* getVehicleApi() const = 0;
};

}  // namespace qalt
