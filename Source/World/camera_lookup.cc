/*
 * Resolves a camera reference to a camera and the NED frame that goes with it, and range-checks
 * image types. A lookup either returns with both pointers set or throws, so its result needs no
 * null check.
 */
#include "Source/World/camera_lookup.h"

#include <stdexcept>
#include <string>

#include "Source/Camera/pip_camera.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/pawn_sim_adapter.h"

namespace qalt {

FoundCamera findCamera(const ASimModeBase& sim_mode, const CameraRef& camera) {
  FoundCamera found;
  if (camera.external) {
    found.camera = sim_mode.getExternalCameras().findOrNull(camera.camera_name);
    found.ned = sim_mode.getGlobalNedTransform();
    if (found.camera == nullptr || found.ned == nullptr)
      throw std::invalid_argument("No external camera named '" + camera.camera_name + "'");
    return found;
  }
  const SimApiRegistry* registry = sim_mode.getApiProvider();
  // A dynamic_cast of null gives null, so a null registry, a null lookup result and an API of
  // another type all end in the one error below.
  auto* adapter = dynamic_cast<PawnSimAdapter*>(
      registry != nullptr ? registry->getVehicleSimApi(camera.vehicle_name) : nullptr);
  if (adapter == nullptr) {
    throw std::invalid_argument("No vehicle named '" + camera.vehicle_name +
                                "' is registered with cameras");
  }
  found.camera = adapter->getCamera(camera.camera_name);
  found.ned = &adapter->getNedTransform();
  if (found.camera == nullptr) {
    throw std::invalid_argument("No camera named '" + camera.camera_name + "' on vehicle '" +
                                camera.vehicle_name + "'");
  }
  return found;
}

void checkImageType(ImageType type) {
  // Compared as a number, since an enum can hold values no enumerator names: 9 passes, 10 throws.
  const int value = static_cast<int>(type);
  if (value < 0 || value > 9)
    throw std::invalid_argument("Image type " + std::to_string(value) + " is outside 0 to 9");
}

}  // namespace qalt
