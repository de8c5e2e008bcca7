#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/api/camera_info.h"
#include "corelib/api/camera_ref.h"
#include "corelib/api/detected_object.h"
#include "corelib/api/image_result.h"
#include "corelib/api/mesh_buffers.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/settings/image_request.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// Everything in the simulation that is not a single vehicle, as the RPC server reaches it:
// time, the level, scene objects, segmentation, weather, debug drawing, voxel grids,
// recording, the vehicle list, settings, images and the camera operations. Each operation
// serves the general RPC method of the same name and is called on an RPC worker thread; the
// implementation moves engine work to the game thread. Poses and positions are NED metres;
// colours are r, g, b, a in 0..1; every camera operation takes the camera last.
class WorldSimInterface {
 public:
  virtual ~WorldSimInterface() = default;

  // Ends every wait of an RPC worker for the game thread with an error and refuses new ones; the
  // servers call it when they stop, which may happen on the game thread itself.
  virtual void endGameThreadWaits() {}

  // Level, objects, assets.
  virtual bool simLoadLevel(const std::string& level_name) = 0;
  // Returns the name the object got.
  virtual std::string simSpawnObject(const std::string& object_name, const std::string& asset_name,
                                     const Pose3D& pose, const Vec3f& scale, bool physics_enabled,
                                     bool is_blueprint) = 0;
  virtual bool simDestroyObject(const std::string& object_name) = 0;
  virtual std::vector<std::string> simListAssets() const = 0;

  // Time.
  virtual bool simIsPaused() const = 0;
  virtual void reset() = 0;
  virtual void simPause(bool is_paused) = 0;
  virtual void simContinueForTime(double seconds) = 0;
  virtual void simContinueForFrames(uint32_t frames) = 0;
  virtual void simSetTimeOfDay(bool is_enabled, const std::string& start_datetime,
                               bool is_start_datetime_dst, float celestial_clock_speed,
                               float update_interval_secs, bool move_sun) = 0;

  // Weather; the parameter is an EWeatherParamScalar value.
  virtual void simEnableWeather(bool enable) = 0;
  virtual void simSetWeatherParameter(int param, float value) = 0;

  // Segmentation.
  virtual bool simSetSegmentationObjectID(const std::string& mesh_name, int object_id,
                                          bool is_name_regex) = 0;
  virtual int simGetSegmentationObjectID(const std::string& mesh_name) const = 0;

  virtual bool simAddVehicle(const std::string& vehicle_name, const std::string& vehicle_type,
                             const Pose3D& pose, const std::string& pawn_path) = 0;
  virtual void simPrintLogMessage(const std::string& message, const std::string& message_param,
                                  unsigned severity) = 0;

  // Debug drawing.
  virtual void simFlushPersistentMarkers() = 0;
  virtual void simPlotPoints(const std::vector<Vec3f>& points, const std::vector<float>& color_rgba,
                             float size, float duration, bool is_persistent) = 0;
  virtual void simPlotLineStrip(const std::vector<Vec3f>& points,
                                const std::vector<float>& color_rgba, float thickness,
                                float duration, bool is_persistent) = 0;
  virtual void simPlotLineList(const std::vector<Vec3f>& points,
                               const std::vector<float>& color_rgba, float thickness,
                               float duration, bool is_persistent) = 0;
  virtual void simPlotArrows(const std::vector<Vec3f>& points_start,
                             const std::vector<Vec3f>& points_end,
                             const std::vector<float>& color_rgba, float thickness,
                             float arrow_size, float duration, bool is_persistent) = 0;
  virtual void simPlotStrings(const std::vector<std::string>& strings,
                              const std::vector<Vec3f>& positions, float scale,
                              const std::vector<float>& color_rgba, float duration) = 0;
  virtual void simPlotTransforms(const std::vector<Pose3D>& poses, float scale, float thickness,
                                 float duration, bool is_persistent) = 0;
  virtual void simPlotTransformsWithNames(const std::vector<Pose3D>& poses,
                                          const std::vector<std::string>& names, float tf_scale,
                                          float tf_thickness, float text_scale,
                                          const std::vector<float>& text_color_rgba,
                                          float duration) = 0;

  // Scene objects.
  virtual std::vector<std::string> simListSceneObjects(const std::string& name_regex) const = 0;
  // All NaN when there is no such object.
  virtual Pose3D simGetObjectPose(const std::string& object_name) const = 0;
  virtual Vec3f simGetObjectScale(const std::string& object_name) const = 0;
  virtual bool simSetObjectPose(const std::string& object_name, const Pose3D& pose,
                                bool teleport) = 0;
  virtual bool simRunConsoleCommand(const std::string& command) = 0;
  virtual bool simSetObjectScale(const std::string& object_name, const Vec3f& scale) = 0;
  virtual std::vector<std::string> simSwapTextures(const std::string& tags, int tex_id,
                                                   int component_id, int material_id) = 0;
  virtual bool simSetLightIntensity(const std::string& light_name, float intensity) = 0;
  virtual bool simSetObjectMaterial(const std::string& object_name,
                                    const std::string& material_name, int component_id) = 0;
  virtual bool simSetObjectMaterialFromTexture(const std::string& object_name,
                                               const std::string& texture_path,
                                               int component_id) = 0;
  virtual std::vector<MeshBuffers> simGetMeshPositionVertexBuffers() const = 0;
  virtual bool simCreateVoxelGrid(const Vec3f& position, int x_size, int y_size, int z_size,
                                  float resolution, const std::string& output_file) = 0;

  // Recording.
  virtual void startRecording() = 0;
  virtual void stopRecording() = 0;
  virtual bool isRecording() const = 0;

  virtual void simSetWind(const Vec3f& wind) = 0;
  virtual std::vector<std::string> listVehicles() const = 0;
  virtual std::string getSettingsString() const = 0;
  virtual bool simTestLineOfSightBetweenPoints(const GeoPoint& point1,
                                               const GeoPoint& point2) const = 0;
  // Minimum corner, then maximum corner.
  virtual std::vector<GeoPoint> simGetWorldExtents() const = 0;

  // Cameras.
  virtual CameraInfo simGetCameraInfo(const CameraRef& camera) const = 0;
  virtual void simSetCameraPose(const Pose3D& pose, const CameraRef& camera) = 0;
  virtual void simSetCameraFov(float fov_degrees, const CameraRef& camera) = 0;
  virtual void simSetDistortionParam(const std::string& param_name, float value,
                                     const CameraRef& camera) = 0;
  virtual std::vector<float> simGetDistortionParams(const CameraRef& camera) const = 0;
  virtual std::vector<ImageResult> simGetImages(const std::vector<ImageQuery>& requests,
                                                const std::string& vehicle_name,
                                                bool external) const = 0;
  // As simGetImages, but a result may hold its pixels in `shared` (see ImageResult), so that
  // calls reading the same drawn image make no copy of it.
  virtual std::vector<ImageResult> simGetSharedImages(const std::vector<ImageQuery>& requests,
                                                      const std::string& vehicle_name,
                                                      bool external) const {
    return simGetImages(requests, vehicle_name, external);
  }
  // One compressed 8-bit image.
  virtual std::vector<uint8_t> simGetImage(ImageType image_type, const CameraRef& camera) const = 0;
  virtual std::vector<std::string> simGetPresetLensSettings(const CameraRef& camera) = 0;
  virtual std::string simGetLensSettings(const CameraRef& camera) = 0;
  virtual void simSetPresetLensSettings(const std::string& preset, const CameraRef& camera) = 0;
  virtual std::vector<std::string> simGetPresetFilmbackSettings(const CameraRef& camera) = 0;
  virtual void simSetPresetFilmbackSettings(const std::string& preset, const CameraRef& camera) = 0;
  virtual std::string simGetFilmbackSettings(const CameraRef& camera) = 0;
  virtual float simSetFilmbackSettings(float sensor_width, float sensor_height,
                                       const CameraRef& camera) = 0;
  virtual float simGetFocalLength(const CameraRef& camera) = 0;
  virtual void simSetFocalLength(float focal_length, const CameraRef& camera) = 0;
  virtual void simEnableManualFocus(bool enable, const CameraRef& camera) = 0;
  virtual float simGetFocusDistance(const CameraRef& camera) = 0;
  virtual void simSetFocusDistance(float focus_distance, const CameraRef& camera) = 0;
  virtual float simGetFocusAperture(const CameraRef& camera) = 0;
  virtual void simSetFocusAperture(float focus_aperture, const CameraRef& camera) = 0;
  virtual void simEnableFocusPlane(bool enable, const CameraRef& camera) = 0;
  virtual std::string simGetCurrentFieldOfView(const CameraRef& camera) = 0;

  // Object detection, one filter per image type of a camera.
  virtual void simAddDetectionFilterMeshName(ImageType image_type, const std::string& mesh_name,
                                             const CameraRef& camera) = 0;
  virtual void simSetDetectionFilterRadius(ImageType image_type, float radius_cm,
                                           const CameraRef& camera) = 0;
  virtual void simClearDetectionMeshNames(ImageType image_type, const CameraRef& camera) = 0;
  virtual std::vector<DetectedObject> simGetDetections(ImageType image_type,
                                                       const CameraRef& camera) = 0;
};

}  // namespace qalt
