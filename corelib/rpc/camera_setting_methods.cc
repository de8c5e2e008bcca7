/*
 * Binds the wire calls that read or change one camera to the world API. Two templates build the
 * handlers for calls of a regular shape from a pointer to the world's member function; calls with
 * another argument order, several values, a record to convert or an argument to check are written
 * out by hand. In both cases the world is looked up on each call, not at binding time. The
 * handlers keep a plain pointer to the server, which must outlive them.
 */
#include "corelib/rpc/camera_setting_methods.h"

#include <string>

#include "corelib/api/camera_ref.h"
#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/rpc_camera_records.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/state_argument_checks.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {
namespace {

// A method of (camera name, vehicle name, external) that answers what the operation answers.
template <typename Result>
auto cameraGetter(const RpcLibServerBase* s,
                  Result (WorldSimInterface::*operation)(const CameraRef&)) {
  // The server pointer and the member pointer are captured by value, since both are locals of this
  // factory and the handler runs long after it returns. The reply type follows from the
  // operation's own Result.
  return [s, operation](const std::string& camera_name, const std::string& vehicle_name,
                        bool external) {
    return (s->lookupWorldSimApi()->*operation)(CameraRef(camera_name, vehicle_name, external));
  };
}

// A method of (value, camera name, vehicle name, external): the lens, filmback and focus
// setters take their value before the camera.
template <typename Value, typename Parameter>
auto cameraSetter(const RpcLibServerBase* s,
                  void (WorldSimInterface::*operation)(Parameter, const CameraRef&)) {
  // Value is named by the caller and is the type read from the wire; Parameter is deduced from the
  // operation. They are separate so that the handler can own a std::string, for example, while the
  // operation takes it in whatever form it declares, such as a const reference.
  return [s, operation](Value value, const std::string& camera_name,
                        const std::string& vehicle_name, bool external) {
    (s->lookupWorldSimApi()->*operation)(value, CameraRef(camera_name, vehicle_name, external));
  };
}

}  // namespace

void addCameraSettingMethods(GeneralMethodTable& methods, const RpcLibServerBase& server) {
  const RpcLibServerBase* s = &server;
  using W = WorldSimInterface;
  // Only the wire name and the member pointer vary between these bindings. The name is a separate
  // string that the compiler can't match to the operation, so check that the two agree when adding
  // one.
  bindWireMethod(methods, "simGetPresetLensSettings",
                 cameraGetter(s, &W::simGetPresetLensSettings));
  bindWireMethod(methods, "simGetLensSettings", cameraGetter(s, &W::simGetLensSettings));
  // The template argument must be spelled out: Value appears only inside the handler and can't be
  // deduced from the member pointer.
  bindWireMethod(methods, "simSetPresetLensSettings",
                 cameraSetter<std::string>(s, &W::simSetPresetLensSettings));
  bindWireMethod(methods, "simGetPresetFilmbackSettings",
                 cameraGetter(s, &W::simGetPresetFilmbackSettings));
  bindWireMethod(methods, "simSetPresetFilmbackSettings",
                 cameraSetter<std::string>(s, &W::simSetPresetFilmbackSettings));
  bindWireMethod(methods, "simGetFilmbackSettings", cameraGetter(s, &W::simGetFilmbackSettings));
  // Answers the sensor aspect ratio the camera holds after the change.
  bindWireMethod(methods, "simSetFilmbackSettings",
                 [s](float sensor_width, float sensor_height, const std::string& camera_name,
                     const std::string& vehicle_name, bool external) {
                   // Two values come before the camera and there is an answer to return, so
                   // cameraSetter, which takes one value and returns nothing, doesn't fit.
                   return s->lookupWorldSimApi()->simSetFilmbackSettings(
                       sensor_width, sensor_height, CameraRef(camera_name, vehicle_name, external));
                 });
  bindWireMethod(methods, "simGetFocalLength", cameraGetter(s, &W::simGetFocalLength));
  // The number goes to the world as received; no range is checked on this path.
  bindWireMethod(methods, "simSetFocalLength", cameraSetter<float>(s, &W::simSetFocalLength));
  bindWireMethod(methods, "simEnableManualFocus", cameraSetter<bool>(s, &W::simEnableManualFocus));
  bindWireMethod(methods, "simGetFocusDistance", cameraGetter(s, &W::simGetFocusDistance));
  bindWireMethod(methods, "simSetFocusDistance", cameraSetter<float>(s, &W::simSetFocusDistance));
  bindWireMethod(methods, "simGetFocusAperture", cameraGetter(s, &W::simGetFocusAperture));
  bindWireMethod(methods, "simSetFocusAperture", cameraSetter<float>(s, &W::simSetFocusAperture));
  bindWireMethod(methods, "simEnableFocusPlane", cameraSetter<bool>(s, &W::simEnableFocusPlane));
  bindWireMethod(methods, "simGetCurrentFieldOfView",
                 cameraGetter(s, &W::simGetCurrentFieldOfView));

  bindWireMethod(
      methods, "simGetCameraInfo",
      [s](const std::string& camera_name, const std::string& vehicle_name, bool external) {
        // Written out because the core answer must be wrapped in its wire record, which
        // cameraGetter doesn't do.
        return RpcCameraInfo(s->lookupWorldSimApi()->simGetCameraInfo(
            CameraRef(camera_name, vehicle_name, external)));
      });
  // The parameter name and value sit between the camera name and the vehicle name, an order
  // cameraSetter can't express.
  bindWireMethod(methods, "simSetDistortionParam",
                 [s](const std::string& camera_name, const std::string& param_name, float value,
                     const std::string& vehicle_name, bool external) {
                   s->lookupWorldSimApi()->simSetDistortionParam(
                       param_name, value, CameraRef(camera_name, vehicle_name, external));
                 });
  bindWireMethod(
      methods, "simGetDistortionParams",
      [s](const std::string& camera_name, const std::string& vehicle_name, bool external) {
        // The world's answer is returned as it is, with no wire record around it.
        return s->lookupWorldSimApi()->simGetDistortionParams(
            CameraRef(camera_name, vehicle_name, external));
      });
  bindWireMethod(methods, "simSetCameraPose",
                 [s](const std::string& camera_name, const RpcPose3D& pose,
                     const std::string& vehicle_name, bool external) {
                   // Runs before the conversion and the world call, so a pose it rejects by
                   // throwing leaves the camera where it was. The two strings tell it which method
                   // and argument it is checking.
                   requireSanePose("simSetCameraPose", "pose", pose);
                   s->lookupWorldSimApi()->simSetCameraPose(
                       pose.toCore(), CameraRef(camera_name, vehicle_name, external));
                 });
  // The angle is in degrees and is passed on without conversion.
  bindWireMethod(methods, "simSetCameraFov",
                 [s](const std::string& camera_name, float fov_degrees,
                     const std::string& vehicle_name, bool external) {
                   s->lookupWorldSimApi()->simSetCameraFov(
                       fov_degrees, CameraRef(camera_name, vehicle_name, external));
                 });
}

}  // namespace qalt
