#pragma once

#include "corelib/api/camera_ref.h"
#include "corelib/foundation/settings/image_request.h"

namespace qalt {

class APIPCamera;
class ASimModeBase;
class GlobalNedTransform;

// The camera a reference names, and the NED transform its detections are given in: the
// vehicle adapter's for a vehicle camera, the sim mode's global one for an external camera.
struct FoundCamera {
  APIPCamera* camera = nullptr;
  const GlobalNedTransform* ned = nullptr;
};

// Names compare exactly. Throws std::invalid_argument naming what is missing: a vehicle
// without a registered adapter, or a camera the vehicle or the external cameras lack. Reads
// only the registry and the camera maps, so any thread.
FoundCamera findCamera(const ASimModeBase& sim_mode, const CameraRef& camera);

// Throws std::invalid_argument for an image type outside 0 to 9.
void checkImageType(ImageType type);

}  // namespace qalt
