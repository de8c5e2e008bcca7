/*
 * Carries out camera, image and detection requests against the live cameras of a sim mode. Plain
 * camera calls pass a small lambda to onCamera, which looks up the camera, runs the lambda on the
 * game thread and hands back its result. Calls that also need the NED transform or an image type
 * check do the lookup themselves and post their own step. Image requests use no step of
 * game_thread_: imageCaptureOf picks the capture, which is then called on the calling thread. The
 * lambdas capture by reference, which works only because the caller stays blocked until the step
 * has finished or can no longer start.
 */
#include <stdexcept>
#include <type_traits>

#include "Source/Camera/detected_object_conversion.h"
#include "Source/Camera/detection_component.h"
#include "Source/Camera/pip_camera.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/World/camera_lookup.h"
#include "Source/World/world_sim_api.h"
#include "Source/global_ned_transform.h"
#include "corelib/api/image_capture_base.h"
#include "corelib/api/sim_api_registry.h"
#include "corelib/api/vehicle_sim_interface.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/settings/simulator_settings.h"

// The world API's camera, image and detection operations: each finds its camera on the calling
// worker and then works on it in one game-thread step.

namespace qalt {

// The return type is deduced from the body, so the definition must come before its first use and
// serves this source file only. A new camera operation placed elsewhere cannot call it without
// moving the template.
template <class Body>
auto WorldSimApi::onCamera(const CameraRef& camera, Body body) const {
  // Looked up before the step is posted, so an exception from the lookup reaches the caller
  // without involving the game thread. The pointer is used without a null test, so findCamera has
  // to deliver a camera or throw.
  APIPCamera* found = findCamera(*sim_mode_, camera).camera;
  // GameThreadWaits::call stores the result in a local variable, which cannot be of type void, so
  // a body that returns nothing has to go through run instead.
  if constexpr (std::is_void_v<std::invoke_result_t<Body, APIPCamera&>>) {
    game_thread_.run([&] {
      body(*found);
    });
  } else {
    // call default-constructs the result and then assigns to it, so the body's return type must
    // allow both. The lambda returns by value, so a getter that yields a reference is copied while
    // still on the game thread.
    return game_thread_.call([&] {
      return body(*found);
    });
  }
}

// The info is gathered in a single step, so its parts belong to the same moment on the game
// thread.
CameraInfo WorldSimApi::simGetCameraInfo(const CameraRef& camera) const {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getCameraInfo();
  });
}

// Does its own lookup instead of using onCamera because it may need the transform found along with
// the camera, not just the camera.
void WorldSimApi::simSetCameraPose(const Pose3D& pose, const CameraRef& camera) {
  const FoundCamera found = findCamera(*sim_mode_, camera);
  game_thread_.run([&] {
    APIPCamera& cam = *found.camera;
    // Relative to the camera's parent, in the scale of the camera's own NED frame.
    const GlobalNedTransform* ned =
        cam.getNedTransform() != nullptr ? cam.getNedTransform() : found.ned;
    // A relative conversion adds no origin: it only scales and flips Z. At 100 units per metre,
    // NED (1, 2, -3) becomes (100, 200, 300). Using the global conversion here would add the world
    // origin to an offset from the parent.
    cam.SetActorRelativeLocation(ned->fromRelativeNed(pose.position));
    // Orientation conversion is static and needs no scale, so it does not depend on which
    // transform was chosen above.
    const engine::FRotator rotation =
        GlobalNedTransform::convertOrientation(pose.orientation).Rotator();
    // Only the rotation is left to the gimbal; the position has already been applied. A caller
    // that reads the pose back at once may therefore still see the old rotation.
    if (cam.getGimbalStrength() > 0) {
      // The gimbal turns the camera towards its target on its tick.
      cam.setGimbalTarget(rotation);
    } else {
      // With a gimbal strength of zero or less the rotation is set directly and holds when the
      // call returns.
      cam.SetActorRelativeRotation(rotation);
    }
  });
}

void WorldSimApi::simSetCameraFov(float fov_degrees, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.setCameraFov(fov_degrees);
  });
}

void WorldSimApi::simSetDistortionParam(const std::string& param_name, float value,
                                        const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.setDistortionParam(param_name, value);
  });
}

std::vector<float> WorldSimApi::simGetDistortionParams(const CameraRef& camera) const {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getDistortionParams();
  });
}

std::vector<std::string> WorldSimApi::simGetPresetLensSettings(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getPresetLensSettings();
  });
}

std::string WorldSimApi::simGetLensSettings(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getLensSettings();
  });
}

void WorldSimApi::simSetPresetLensSettings(const std::string& preset, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.setPresetLensSettings(preset);
  });
}

std::vector<std::string> WorldSimApi::simGetPresetFilmbackSettings(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getPresetFilmbackSettings();
  });
}

void WorldSimApi::simSetPresetFilmbackSettings(const std::string& preset, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.setPresetFilmbackSettings(preset);
  });
}

std::string WorldSimApi::simGetFilmbackSettings(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getFilmbackSettings();
  });
}

// The body returns the setter's own answer, so setting and reading happen in one step and no other
// step can change the filmback in between.
float WorldSimApi::simSetFilmbackSettings(float sensor_width, float sensor_height,
                                          const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.setFilmbackSettings(sensor_width, sensor_height);
  });
}

float WorldSimApi::simGetFocalLength(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getFocalLength();
  });
}

void WorldSimApi::simSetFocalLength(float focal_length, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.setFocalLength(focal_length);
  });
}

void WorldSimApi::simEnableManualFocus(bool enable, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.enableManualFocus(enable);
  });
}

float WorldSimApi::simGetFocusDistance(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getFocusDistance();
  });
}

void WorldSimApi::simSetFocusDistance(float focus_distance, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.setFocusDistance(focus_distance);
  });
}

float WorldSimApi::simGetFocusAperture(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getFocusAperture();
  });
}

void WorldSimApi::simSetFocusAperture(float focus_aperture, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.setFocusAperture(focus_aperture);
  });
}

void WorldSimApi::simEnableFocusPlane(bool enable, const CameraRef& camera) {
  onCamera(camera, [&](APIPCamera& found) {
    found.enableFocusPlane(enable);
  });
}

std::string WorldSimApi::simGetCurrentFieldOfView(const CameraRef& camera) {
  return onCamera(camera, [&](APIPCamera& found) {
    return found.getCurrentFieldOfView();
  });
}

namespace {

// Chooses the image capture for a request and throws std::invalid_argument when there is none, so
// callers can use the returned reference without a test. The capture still belongs to the sim mode
// or the vehicle; callers use it at once and do not keep it.
const ImageCaptureBase& imageCaptureOf(const ASimModeBase& sim_mode,
                                       const std::string& vehicle_name, bool external) {
  const ImageCaptureBase* capture = nullptr;
  // For external cameras vehicle_name plays no part in the choice, so it need not name a
  // registered vehicle.
  if (external) {
    capture = sim_mode.getExternalImageCapture();
  } else {
    // A missing registry is treated like an unknown vehicle, so both end in the same error instead
    // of a null dereference.
    const SimApiRegistry* registry = sim_mode.getApiProvider();
    VehicleSimInterface* vehicle =
        registry != nullptr ? registry->getVehicleSimApi(vehicle_name) : nullptr;
    if (vehicle == nullptr)
      throw std::invalid_argument("No vehicle named '" + vehicle_name + "' is registered");
    capture = vehicle->getImageCapture();
  }
  // Serves both branches: a sim mode without an external capture ends here, as does a vehicle that
  // exists but has no capture.
  if (capture == nullptr)
    throw std::invalid_argument("Vehicle '" + vehicle_name + "' has no image capture");
  return *capture;
}

}  // namespace

// The capture is called directly on the calling thread and not through game_thread_, so ending the
// waits does not by itself interrupt this call.
std::vector<ImageResult> WorldSimApi::simGetImages(const std::vector<ImageQuery>& requests,
                                                   const std::string& vehicle_name,
                                                   bool external) const {
  // The capture fills this list through an output parameter; it starts empty, so it holds results
  // of this call alone.
  std::vector<ImageResult> responses;
  imageCaptureOf(*sim_mode_, vehicle_name, external).captureImageSet(requests, responses);
  return responses;
}

std::vector<ImageResult> WorldSimApi::simGetSharedImages(const std::vector<ImageQuery>& requests,
                                                         const std::string& vehicle_name,
                                                         bool external) const {
  std::vector<ImageResult> responses;
  imageCaptureOf(*sim_mode_, vehicle_name, external).captureSharedImageSet(requests, responses);
  return responses;
}

// Builds a one-element request and reuses simGetImages, so vehicle and external cameras are
// resolved, and errors raised, by the same rules.
std::vector<uint8_t> WorldSimApi::simGetImage(ImageType image_type, const CameraRef& camera) const {
  // Fields not set below keep the defaults of ImageQuery.
  ImageQuery query;
  query.camera_name = camera.camera_name;
  query.image_type = image_type;
  // The result is read from image_data_uint8, so the request must ask for bytes and not for float
  // pixels.
  query.pixels_as_float = false;
  query.compress = true;
  const std::vector<ImageResult> results =
      simGetImages({query}, camera.vehicle_name, camera.external);
  // front() on an empty vector is undefined behaviour, so a capture that returned nothing gives an
  // empty byte list instead.
  return results.empty() ? std::vector<uint8_t>() : results.front().image_data_uint8;
}

// The camera is looked up first and the image type checked second, both on the calling thread,
// before the type is used to pick a component. A camera without that component is left as it is,
// and the call still returns normally.
void WorldSimApi::simAddDetectionFilterMeshName(ImageType image_type, const std::string& mesh_name,
                                                const CameraRef& camera) {
  APIPCamera* found = findCamera(*sim_mode_, camera).camera;
  checkImageType(image_type);
  game_thread_.run([&] {
    if (UDetectionComponent* detection = found->detectionComponentOf(image_type, false))
      detection->addMeshNameFilter(mesh_name);
  });
}

// The radius is handed over in centimetres, without going through the NED scale.
void WorldSimApi::simSetDetectionFilterRadius(ImageType image_type, float radius_cm,
                                              const CameraRef& camera) {
  APIPCamera* found = findCamera(*sim_mode_, camera).camera;
  checkImageType(image_type);
  game_thread_.run([&] {
    if (UDetectionComponent* detection = found->detectionComponentOf(image_type, false))
      detection->setMaxDistanceToCamera(radius_cm);
  });
}

// Clears the name filters of the one component that belongs to image_type; components for other
// image types on the same camera are not touched.
void WorldSimApi::simClearDetectionMeshNames(ImageType image_type, const CameraRef& camera) {
  APIPCamera* found = findCamera(*sim_mode_, camera).camera;
  checkImageType(image_type);
  game_thread_.run([&] {
    if (UDetectionComponent* detection = found->detectionComponentOf(image_type, false))
      detection->clearMeshNameFilters();
  });
}

// Keeps the whole lookup result, since converting a detection needs the NED transform found with
// the camera. That transform is used as found, whereas simSetCameraPose prefers the camera's own.
std::vector<DetectedObject> WorldSimApi::simGetDetections(ImageType image_type,
                                                          const CameraRef& camera) {
  const FoundCamera found = findCamera(*sim_mode_, camera);
  checkImageType(image_type);
  // Read once before the step, so all detections of one call are converted against the same home
  // point.
  const GeoPoint home = getSettings().origin_geopoint.home_point();
  return game_thread_.call([&] {
    std::vector<DetectedObject> objects;
    UDetectionComponent* detection = found.camera->detectionComponentOf(image_type, false);
    // Without a component there is nothing to gather, and the caller gets an empty list rather
    // than an error.
    if (detection == nullptr)
      return objects;
    // Gathering and converting share one step, so the engine data behind each detection is not
    // used after the game thread has moved on.
    for (const FDetectionInfo& info : detection->gatherDetections())
      objects.push_back(toDetectedObject(info, *found.ned, home));
    return objects;
  });
}

}  // namespace qalt
