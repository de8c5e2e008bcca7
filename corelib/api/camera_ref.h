#pragma once

#include <string>
#include <utility>

namespace qalt {

// Names one camera for a camera operation: the camera of that name on the named vehicle (the
// empty vehicle name is the default vehicle), or with `external` set the external camera of
// that name whatever the vehicle name.
struct CameraRef {
  std::string camera_name;
  std::string vehicle_name;
  bool external = false;

  CameraRef() = default;
  CameraRef(std::string camera_name_in, std::string vehicle_name_in, bool external_in)
      : camera_name(std::move(camera_name_in)),
        vehicle_name(std::move(vehicle_name_in)),
        external(external_in) {}
};

}  // namespace qalt
