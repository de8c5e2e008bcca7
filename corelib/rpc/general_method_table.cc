/*
 * Gathers handlers by method name and then hands them to the RPC server in one fixed sequence.
 * Groups first fill the map through bind_raw; bindInOrder then checks the collected names against
 * the list, and only after that moves the handlers out to the server. The map keeps its entries
 * sorted by name, so the sequence comes from the list alone. Binding empties the table, so it has
 * to be filled before that step.
 */
#include "corelib/rpc/general_method_table.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qalt {

void GeneralMethodTable::bind_raw(const std::string& name, std::size_t arity,
                                  rpc::raw_handler handler) {
  // try_emplace leaves an existing entry as it was, so on a duplicate the first handler stays in
  // the table and the second is dropped with the exception.
  if (!methods_.try_emplace(name, Method{arity, std::move(handler)}).second) {
    throw std::logic_error("general method '" + name + "' is supplied twice");
  }
}

void GeneralMethodTable::bindInOrder(rpc::server& server) {
  const std::vector<std::string>& names = generalMethodNames();
  // This pass runs to its end before anything is bound, because the loop below walks the list and
  // would silently pass over a collected name that is not in it.
  for (const auto& entry : methods_) {
    if (std::find(names.begin(), names.end(), entry.first) == names.end()) {
      throw std::logic_error("'" + entry.first + "' is not a general method");
    }
  }
  for (const std::string& name : names) {
    auto found = methods_.find(name);
    if (found != methods_.end()) {
      // The handler is moved, not copied, so the entry is spent and is erased at once. A second
      // bindInOrder finds an empty table and binds nothing unless new methods were added.
      server.bind_raw(name, found->second.arity, std::move(found->second.handler));
      methods_.erase(found);
    }
  }
}

const std::vector<std::string>& generalMethodNames() {
  // Built on the first call and kept until the program ends, so references to the list stay valid.
  // The position of a name here is its bind position: "ping" comes first although "armDisarm"
  // sorts before it in the map.
  static const std::vector<std::string> kNames = {
      "ping",
      "getServerVersion",
      "getMinRequiredClientVersion",
      "simPause",
      "simIsPaused",
      "simContinueForTime",
      "simContinueForFrames",
      "simSetTimeOfDay",
      "simEnableWeather",
      "simSetWeatherParameter",
      "enableApiControl",
      "isApiControlEnabled",
      "armDisarm",
      "simRunConsoleCommand",
      "simGetImages",
      "simGetImage",
      "simGetPresetLensSettings",
      "simGetLensSettings",
      "simSetPresetLensSettings",
      "simGetPresetFilmbackSettings",
      "simSetPresetFilmbackSettings",
      "simGetFilmbackSettings",
      "simSetFilmbackSettings",
      "simGetFocalLength",
      "simSetFocalLength",
      "simEnableManualFocus",
      "simGetFocusDistance",
      "simSetFocusDistance",
      "simGetFocusAperture",
      "simSetFocusAperture",
      "simEnableFocusPlane",
      "simGetCurrentFieldOfView",
      "simTestLineOfSightToPoint",
      "simTestLineOfSightBetweenPoints",
      "simGetWorldExtents",
      "simGetMeshPositionVertexBuffers",
      "simAddVehicle",
      "simSetVehiclePose",
      "simGetVehiclePose",
      "simSetTraceLine",
      "simSetSegmentationObjectID",
      "simGetSegmentationObjectID",
      "simAddDetectionFilterMeshName",
      "simSetDetectionFilterRadius",
      "simClearDetectionMeshNames",
      "simGetDetections",
      "reset",
      "simPrintLogMessage",
      "getHomeGeoPoint",
      "getLidarData",
      "getImuData",
      "getBarometerData",
      "getMagnetometerData",
      "getGpsData",
      "getDistanceSensorData",
      "simGetCameraInfo",
      "simSetDistortionParam",
      "simGetDistortionParams",
      "simSetCameraPose",
      "simSetCameraFov",
      "simGetCollisionInfo",
      "simListSceneObjects",
      "simLoadLevel",
      "simSpawnObject",
      "simDestroyObject",
      "simListAssets",
      "simGetObjectPose",
      "simGetObjectScale",
      "simSetObjectPose",
      "simSetObjectScale",
      "simFlushPersistentMarkers",
      "simPlotPoints",
      "simPlotLineStrip",
      "simPlotLineList",
      "simPlotArrows",
      "simPlotStrings",
      "simPlotTransforms",
      "simPlotTransformsWithNames",
      "simGetGroundTruthKinematics",
      "simSetKinematics",
      "simGetGroundTruthEnvironment",
      "simCreateVoxelGrid",
      "simSetLightIntensity",
      "cancelLastTask",
      "simSwapTextures",
      "simSetObjectMaterial",
      "simSetObjectMaterialFromTexture",
      "startRecording",
      "stopRecording",
      "isRecording",
      "simSetWind",
      "listVehicles",
      "getSettingsString",
  };
  return kNames;
}

}  // namespace qalt
