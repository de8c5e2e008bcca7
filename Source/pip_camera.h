#pragma once

#include "corelib/foundation/settings/camera_settings.h"
#include "engine/framework/actor.h"

namespace qalt {

class GlobalNedTransform;

// A vehicle's or the world's camera actor. For now it is only the mount the pawns and adapters
// spawn, attach and name: it keeps the settings it was given and the NED frame they are read
// in; the captures they configure belong to the camera itself.
class APIPCamera : public engine::AActor {
  QALT_DECLARE_CLASS(APIPCamera, engine::AActor)

 public:
  APIPCamera();

  // Takes a copy of the settings; the transform must outlive the camera (it is the owning
  // adapter's or the sim mode's).
  virtual void applyCameraSettings(const CameraSettings& settings, const GlobalNedTransform& ned);

  const CameraSettings& getCameraSettings() const { return settings_; }
  const GlobalNedTransform* getNedTransform() const { return ned_transform_; }

 private:
  CameraSettings settings_;
  const GlobalNedTransform* ned_transform_ = nullptr;
};

}  // namespace qalt
