/*
 * Declares the object through which RPC clients act on one simulated world: its levels, objects,
 * debug plots, recording, cameras, images and detections. A camera call names its target with a
 * CameraRef, which is resolved on the calling thread; the engine part then goes through
 * game_thread_, which brings back the result or rethrows the step's exception. These steps share
 * that one GameThreadWaits, so ending it fails the ones not yet started together and refuses later
 * ones. Image requests take another path: they go straight to the image capture of a vehicle or of
 * the sim mode.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Source/World/voxel_grid.h"
#include "Source/game_thread_waits.h"
#include "corelib/api/world_sim_interface.h"

namespace qalt {

// A forward declaration is enough because the class holds only a pointer; a source file that calls
// into the sim mode includes its header itself.
class ASimModeBase;

// The world API of one sim mode: every operation reaches the engine through the sim mode, and
// engine work runs as a game-thread step the calling RPC worker waits for. An operation this
// build lacks raises std::runtime_error naming it, so a client never takes it for success.
class WorldSimApi : public WorldSimInterface {
 public:
  // The camera operations dereference the sim mode without a null test, so it must be a live
  // object that stays alive for as long as calls can arrive.
  explicit WorldSimApi(ASimModeBase* sim_mode);
  ~WorldSimApi() override;
  // One object has to own the waits: GameThreadWaits cannot be copied either, and ending it must
  // reach every step that was issued through this API.
  WorldSimApi(const WorldSimApi&) = delete;
  WorldSimApi& operator=(const WorldSimApi&) = delete;

  // Ending game_thread_ is final, because GameThreadWaits offers no way to start again: a later
  // step throws std::runtime_error, and so does a waiter whose step has not begun. A step already
  // running is still waited for.
  void endGameThreadWaits() override;

  bool simLoadLevel(const std::string& level_name) override;
  std::string simSpawnObject(const std::string& object_name, const std::string& asset_name,
                             const Pose3D& pose, const Vec3f& scale, bool physics_enabled,
                             bool is_blueprint) override;
  bool simDestroyObject(const std::string& object_name) override;
  std::vector<std::string> simListAssets() const override;

  bool simIsPaused() const override;
  void reset() override;
  void simPause(bool is_paused) override;
  void simContinueForTime(double seconds) override;
  void simContinueForFrames(uint32_t frames) override;
  void simSetTimeOfDay(bool is_enabled, const std::string& start_datetime,
                       bool is_start_datetime_dst, float celestial_clock_speed,
                       float update_interval_secs, bool move_sun) override;

  void simEnableWeather(bool enable) override;
  void simSetWeatherParameter(int param, float value) override;

  bool simSetSegmentationObjectID(const std::string& mesh_name, int object_id,
                                  bool is_name_regex) override;
  int simGetSegmentationObjectID(const std::string& mesh_name) const override;

  bool simAddVehicle(const std::string& vehicle_name, const std::string& vehicle_type,
                     const Pose3D& pose, const std::string& pawn_path) override;
  void simPrintLogMessage(const std::string& message, const std::string& message_param,
                          unsigned severity) override;

  void simFlushPersistentMarkers() override;
  void simPlotPoints(const std::vector<Vec3f>& points, const std::vector<float>& color_rgba,
                     float size, float duration, bool is_persistent) override;
  void simPlotLineStrip(const std::vector<Vec3f>& points, const std::vector<float>& color_rgba,
                        float thickness, float duration, bool is_persistent) override;
  void simPlotLineList(const std::vector<Vec3f>& points, const std::vector<float>& color_rgba,
                       float thickness, float duration, bool is_persistent) override;
  void simPlotArrows(const std::vector<Vec3f>& points_start, const std::vector<Vec3f>& points_end,
                     const std::vector<float>& color_rgba, float thickness, float arrow_size,
                     float duration, bool is_persistent) override;
  void simPlotStrings(const std::vector<std::string>& strings, const std::vector<Vec3f>& positions,
                      float scale, const std::vector<float>& color_rgba, float duration) override;
  void simPlotTransforms(const std::vector<Pose3D>& poses, float scale, float thickness,
                         float duration, bool is_persistent) override;
  void simPlotTransformsWithNames(const std::vector<Pose3D>& poses,
                                  const std::vector<std::string>& names, float tf_scale,
                                  float tf_thickness, float text_scale,
                                  const std::vector<float>& text_color_rgba,
                                  float duration) override;

  std::vector<std::string> simListSceneObjects(const std::string& name_regex) const override;
  Pose3D simGetObjectPose(const std::string& object_name) const override;
  Vec3f simGetObjectScale(const std::string& object_name) const override;
  bool simSetObjectPose(const std::string& object_name, const Pose3D& pose, bool teleport) override;
  bool simRunConsoleCommand(const std::string& command) override;
  bool simSetObjectScale(const std::string& object_name, const Vec3f& scale) override;
  std::vector<std::string> simSwapTextures(const std::string& tags, int tex_id, int component_id,
                                           int material_id) override;
  bool simSetLightIntensity(const std::string& light_name, float intensity) override;
  bool simSetObjectMaterial(const std::string& object_name, const std::string& material_name,
                            int component_id) override;
  bool simSetObjectMaterialFromTexture(const std::string& object_name,
                                       const std::string& texture_path, int component_id) override;
  std::vector<MeshBuffers> simGetMeshPositionVertexBuffers() const override;
  bool simCreateVoxelGrid(const Vec3f& position, int x_size, int y_size, int z_size,
                          float resolution, const std::string& output_file) override;

  void startRecording() override;
  void stopRecording() override;
  bool isRecording() const override;

  void simSetWind(const Vec3f& wind) override;
  std::vector<std::string> listVehicles() const override;
  std::string getSettingsString() const override;
  bool simTestLineOfSightBetweenPoints(const GeoPoint& point1,
                                       const GeoPoint& point2) const override;
  std::vector<GeoPoint> simGetWorldExtents() const override;

  CameraInfo simGetCameraInfo(const CameraRef& camera) const override;
  // The pose is relative to whatever the camera is attached to, not to the world origin: metres
  // along NED axes. The position takes effect within the call, while the rotation may follow later
  // when the camera has an active gimbal.
  void simSetCameraPose(const Pose3D& pose, const CameraRef& camera) override;
  void simSetCameraFov(float fov_degrees, const CameraRef& camera) override;
  // Name and value reach the camera as given; this layer neither checks the name nor limits the
  // value.
  void simSetDistortionParam(const std::string& param_name, float value,
                             const CameraRef& camera) override;
  std::vector<float> simGetDistortionParams(const CameraRef& camera) const override;
  // With `external` true the sim mode's own image capture serves the requests and vehicle_name
  // does not select anything. Otherwise vehicle_name must belong to a registered vehicle, or
  // std::invalid_argument is thrown.
  std::vector<ImageResult> simGetImages(const std::vector<ImageQuery>& requests,
                                        const std::string& vehicle_name,
                                        bool external) const override;
  // Picks its image capture by the same rules as simGetImages and fails in the same way; only the
  // capture call it makes differs.
  std::vector<ImageResult> simGetSharedImages(const std::vector<ImageQuery>& requests,
                                              const std::string& vehicle_name,
                                              bool external) const override;
  // A shortcut for one compressed image of 8-bit data. An empty vector means that the capture
  // returned no result at all, or that its first result held no bytes.
  std::vector<uint8_t> simGetImage(ImageType image_type, const CameraRef& camera) const override;
  // The lens, filmback and focus getters from here on are non-const, unlike
  // simGetDistortionParams, so they cannot be called through a const reference to this class.
  std::vector<std::string> simGetPresetLensSettings(const CameraRef& camera) override;
  std::string simGetLensSettings(const CameraRef& camera) override;
  void simSetPresetLensSettings(const std::string& preset, const CameraRef& camera) override;
  std::vector<std::string> simGetPresetFilmbackSettings(const CameraRef& camera) override;
  void simSetPresetFilmbackSettings(const std::string& preset, const CameraRef& camera) override;
  std::string simGetFilmbackSettings(const CameraRef& camera) override;
  // Both dimensions are set in one game-thread step, so no other step can see the new width with
  // the old height. The returned number is the one the camera answers with.
  float simSetFilmbackSettings(float sensor_width, float sensor_height,
                               const CameraRef& camera) override;
  float simGetFocalLength(const CameraRef& camera) override;
  void simSetFocalLength(float focal_length, const CameraRef& camera) override;
  void simEnableManualFocus(bool enable, const CameraRef& camera) override;
  float simGetFocusDistance(const CameraRef& camera) override;
  void simSetFocusDistance(float focus_distance, const CameraRef& camera) override;
  float simGetFocusAperture(const CameraRef& camera) override;
  void simSetFocusAperture(float focus_aperture, const CameraRef& camera) override;
  void simEnableFocusPlane(bool enable, const CameraRef& camera) override;
  std::string simGetCurrentFieldOfView(const CameraRef& camera) override;

  // Has no effect, and reports none, when the camera has no detection component for image_type.
  // The same holds for the radius and clear operations below.
  void simAddDetectionFilterMeshName(ImageType image_type, const std::string& mesh_name,
                                     const CameraRef& camera) override;
  // The radius is in centimetres and is not scaled on the way, unlike the metre positions of
  // simSetCameraPose: a reach of 10 m is passed as 1000.
  void simSetDetectionFilterRadius(ImageType image_type, float radius_cm,
                                   const CameraRef& camera) override;
  void simClearDetectionMeshNames(ImageType image_type, const CameraRef& camera) override;
  // An empty list can mean either that nothing was detected or that the camera has no detection
  // component for image_type.
  std::vector<DetectedObject> simGetDetections(ImageType image_type,
                                               const CameraRef& camera) override;

 private:
  // Finds the camera on the calling worker, then runs `body` (taking the camera) in one
  // game-thread step and returns what it returned. Defined beside the camera operations.
  template <class Body>
  auto onCamera(const CameraRef& camera, Body body) const;

  // Read by RPC workers and inside game-thread steps without a lock, so it must not be changed
  // while calls are running.
  ASimModeBase* sim_mode_;
  // Mutable: const operations wait for the game thread too.
  mutable GameThreadWaits game_thread_;
  // Refilled by every voxel grid request and kept until the next.
  VoxelGrid voxel_grid_;
};

}  // namespace qalt
