/*
 * Binds the wire calls for camera images and object detections to the world API. Each handler
 * looks the world up when the call arrives, turns the wire arguments into core types, and converts
 * the answer back where it is a list of records. The handlers hold a plain pointer to the server,
 * so the server must outlive every use of the bound methods.
 */
#include "corelib/rpc/camera_image_methods.h"

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/api/camera_ref.h"
#include "corelib/rpc/general_method_table.h"
#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/rpc_detection_records.h"
#include "corelib/rpc/rpc_image_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt {
namespace {

// Image types travel as any int32; the world decides what an unknown kind means.
ImageType toImageType(int32_t image_type) {
  return static_cast<ImageType>(image_type);
}

}  // namespace

void addCameraImageMethods(GeneralMethodTable& methods, const RpcLibServerBase& server) {
  // Handlers copy this pointer; capturing by reference would leave them with a dangling local once
  // this function returns.
  const RpcLibServerBase* s = &server;
  // One vehicle name and one external flag cover the whole request list, so images of two vehicles
  // take two calls.
  bindWireMethod(methods, "simGetImages",
                 [s](const std::vector<RpcImageQuery>& requests, const std::string& vehicle_name,
                     bool external) {
                   // Pixels shared with the other calls of the same frame: their reply sends
                   // them from there, with no copy.
                   return toRpcList<RpcImageResult>(s->lookupWorldSimApi()->simGetSharedImages(
                       toCoreList(requests), vehicle_name, external));
                 });
  // The bytes go as one bin (an empty one when nothing came back), never as an integer array.
  bindWireMethod(methods, "simGetImage",
                 [s](const std::string& camera_name, int32_t image_type,
                     const std::string& vehicle_name, bool external) {
                   return s->lookupWorldSimApi()->simGetImage(
                       toImageType(image_type), CameraRef(camera_name, vehicle_name, external));
                 });
  // The wire order puts the camera name first and the mesh name third; the world takes the image
  // type, the mesh name and then the camera. Clients depend on the wire order, so keep the
  // lambda's parameters as they are.
  bindWireMethod(methods, "simAddDetectionFilterMeshName",
                 [s](const std::string& camera_name, int32_t image_type,
                     const std::string& mesh_name, const std::string& vehicle_name, bool external) {
                   s->lookupWorldSimApi()->simAddDetectionFilterMeshName(
                       toImageType(image_type), mesh_name,
                       CameraRef(camera_name, vehicle_name, external));
                 });
  // The radius is in centimetres on the wire and is handed on with no conversion or range check
  // here.
  bindWireMethod(methods, "simSetDetectionFilterRadius",
                 [s](const std::string& camera_name, int32_t image_type, float radius_cm,
                     const std::string& vehicle_name, bool external) {
                   s->lookupWorldSimApi()->simSetDetectionFilterRadius(
                       toImageType(image_type), radius_cm,
                       CameraRef(camera_name, vehicle_name, external));
                 });
  // Takes no mesh name: the call addresses the filter of one camera and image type as a whole.
  bindWireMethod(methods, "simClearDetectionMeshNames",
                 [s](const std::string& camera_name, int32_t image_type,
                     const std::string& vehicle_name, bool external) {
                   s->lookupWorldSimApi()->simClearDetectionMeshNames(
                       toImageType(image_type), CameraRef(camera_name, vehicle_name, external));
                 });
  // Each detection is turned into its wire record before the reply is sent.
  bindWireMethod(methods, "simGetDetections",
                 [s](const std::string& camera_name, int32_t image_type,
                     const std::string& vehicle_name, bool external) {
                   return toRpcList<RpcDetectedObject>(s->lookupWorldSimApi()->simGetDetections(
                       toImageType(image_type), CameraRef(camera_name, vehicle_name, external)));
                 });
}

}  // namespace qalt
