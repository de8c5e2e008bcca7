/*
 * Plays the world API for tests of the code that calls it. Each method writes its name and
 * arguments to one recorder, and those that return a value then fetch the answer filed under the
 * same name. An error set for an operation is thrown while recording, so it wins over an answer.
 * No world state is kept: what a setter receives never reaches a getter, and the test prepares
 * both sides. The operation name is a plain string, so it has to be identical in record, in result
 * and in the test.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/api/tests/call_recorder.h"
#include "corelib/api/world_sim_interface.h"

namespace qalt::testing {

// A WorldSimInterface that records every call with its arguments in `calls` and answers what
// the test set there for the operation (a default-made value otherwise), or throws the error
// set for it.
class RecordingWorldSimApi : public WorldSimInterface {
 public:
  // Mutable because const methods such as simIsPaused log too. Its clear() empties only the log;
  // answers and errors set earlier stay in force.
  mutable CallRecorder calls;

  bool simLoadLevel(const std::string& level_name) override {
    // Comes before the answer is read, so the call is in the log even when result throws because
    // the test set an answer of the wrong type.
    calls.record("simLoadLevel", level_name);
    return calls.result<bool>("simLoadLevel");
  }

  std::string simSpawnObject(const std::string& object_name, const std::string& asset_name,
                             const Pose3D& pose, const Vec3f& scale, bool physics_enabled,
                             bool is_blueprint) override {
    // Arguments are logged in declaration order. A unit scale with both flags false ends the text
    // with "(1, 1, 1), false, false".
    calls.record("simSpawnObject", object_name, asset_name, pose, scale, physics_enabled,
                 is_blueprint);
    // Set this answer as a std::string. A bare literal is stored as const char*, and reading it
    // back throws std::bad_any_cast.
    return calls.result<std::string>("simSpawnObject");
  }

  bool simDestroyObject(const std::string& object_name) override {
    calls.record("simDestroyObject", object_name);
    return calls.result<bool>("simDestroyObject");
  }

  std::vector<std::string> simListAssets() const override {
    calls.record("simListAssets");
    return calls.result<std::vector<std::string>>("simListAssets");
  }

  bool simIsPaused() const override {
    calls.record("simIsPaused");
    // Doesn't follow simPause or the simContinue calls; a test that needs a paused world sets true
    // here.
    return calls.result<bool>("simIsPaused");
  }

  // Has no arguments, so lastArgs("reset") gives an empty text; count tells how often it ran.
  void reset() override { calls.record("reset"); }

  void simPause(bool is_paused) override { calls.record("simPause", is_paused); }

  // A double is written with nine significant digits and a float with six: a third shows as
  // 0.333333333 here and as 0.333333 in a float argument.
  void simContinueForTime(double seconds) override { calls.record("simContinueForTime", seconds); }

  void simContinueForFrames(uint32_t frames) override {
    calls.record("simContinueForFrames", frames);
  }

  void simSetTimeOfDay(bool is_enabled, const std::string& start_datetime,
                       bool is_start_datetime_dst, float celestial_clock_speed,
                       float update_interval_secs, bool move_sun) override {
    // The date text is logged in quotes as it came and is not parsed, so a malformed one passes as
    // well.
    calls.record("simSetTimeOfDay", is_enabled, start_datetime, is_start_datetime_dst,
                 celestial_clock_speed, update_interval_secs, move_sun);
  }

  void simEnableWeather(bool enable) override { calls.record("simEnableWeather", enable); }

  void simSetWeatherParameter(int param, float value) override {
    // No range is checked: param 2 with value 0.25 gives "2, 0.25", and any other pair is logged
    // the same way.
    calls.record("simSetWeatherParameter", param, value);
  }

  bool simSetSegmentationObjectID(const std::string& mesh_name, int object_id,
                                  bool is_name_regex) override {
    calls.record("simSetSegmentationObjectID", mesh_name, object_id, is_name_regex);
    return calls.result<bool>("simSetSegmentationObjectID");
  }

  int simGetSegmentationObjectID(const std::string& mesh_name) const override {
    calls.record("simGetSegmentationObjectID", mesh_name);
    // One answer serves every mesh name, 0 until set. To give two meshes different ids, call
    // setResult again between the two reads.
    return calls.result<int>("simGetSegmentationObjectID");
  }

  bool simAddVehicle(const std::string& vehicle_name, const std::string& vehicle_type,
                     const Pose3D& pose, const std::string& pawn_path) override {
    // Adds nothing to listVehicles. The pose is written in braces as position, a space, then
    // orientation with w first.
    calls.record("simAddVehicle", vehicle_name, vehicle_type, pose, pawn_path);
    return calls.result<bool>("simAddVehicle");
  }

  void simPrintLogMessage(const std::string& message, const std::string& message_param,
                          unsigned severity) override {
    // An empty string is logged as a pair of quotes and so keeps its place: a message hi with no
    // parameter and severity 0 gives "hi", "", 0.
    calls.record("simPrintLogMessage", message, message_param, severity);
  }

  void simFlushPersistentMarkers() override { calls.record("simFlushPersistentMarkers"); }

  void simPlotPoints(const std::vector<Vec3f>& points, const std::vector<float>& color_rgba,
                     float size, float duration, bool is_persistent) override {
    calls.record("simPlotPoints", points, color_rgba, size, duration, is_persistent);
  }

  void simPlotLineStrip(const std::vector<Vec3f>& points, const std::vector<float>& color_rgba,
                        float thickness, float duration, bool is_persistent) override {
    // An empty list is logged as [], and the number of colour components is not checked.
    calls.record("simPlotLineStrip", points, color_rgba, thickness, duration, is_persistent);
  }

  void simPlotLineList(const std::vector<Vec3f>& points, const std::vector<float>& color_rgba,
                       float thickness, float duration, bool is_persistent) override {
    // Takes the same argument types as simPlotLineStrip, so only the operation name tells the two
    // apart in the log.
    calls.record("simPlotLineList", points, color_rgba, thickness, duration, is_persistent);
  }

  void simPlotArrows(const std::vector<Vec3f>& points_start, const std::vector<Vec3f>& points_end,
                     const std::vector<float>& color_rgba, float thickness, float arrow_size,
                     float duration, bool is_persistent) override {
    // Starts and ends stay two bracketed lists: an arrow from the origin to x = 1 begins with
    // "[(0, 0, 0)], [(1, 0, 0)]". Their lengths are not compared.
    calls.record("simPlotArrows", points_start, points_end, color_rgba, thickness, arrow_size,
                 duration, is_persistent);
  }

  void simPlotStrings(const std::vector<std::string>& strings, const std::vector<Vec3f>& positions,
                      float scale, const std::vector<float>& color_rgba, float duration) override {
    // The scale comes before the colour here, while simPlotPoints has the colour before the size.
    // Expected texts have to follow each method's own order.
    calls.record("simPlotStrings", strings, positions, scale, color_rgba, duration);
  }

  void simPlotTransforms(const std::vector<Pose3D>& poses, float scale, float thickness,
                         float duration, bool is_persistent) override {
    calls.record("simPlotTransforms", poses, scale, thickness, duration, is_persistent);
  }

  void simPlotTransformsWithNames(const std::vector<Pose3D>& poses,
                                  const std::vector<std::string>& names, float tf_scale,
                                  float tf_thickness, float text_scale,
                                  const std::vector<float>& text_color_rgba,
                                  float duration) override {
    // Three floats stand in a row and the log carries no parameter names, so a test notices a swap
    // only if it passes different values for them.
    calls.record("simPlotTransformsWithNames", poses, names, tf_scale, tf_thickness, text_scale,
                 text_color_rgba, duration);
  }

  std::vector<std::string> simListSceneObjects(const std::string& name_regex) const override {
    // The pattern is logged but not applied; the list set by the test comes back whole.
    calls.record("simListSceneObjects", name_regex);
    return calls.result<std::vector<std::string>>("simListSceneObjects");
  }

  Pose3D simGetObjectPose(const std::string& object_name) const override {
    calls.record("simGetObjectPose", object_name);
    // Answers the same pose for any object name, and a pose passed to simSetObjectPose doesn't
    // show up here.
    return calls.result<Pose3D>("simGetObjectPose");
  }

  Vec3f simGetObjectScale(const std::string& object_name) const override {
    calls.record("simGetObjectScale", object_name);
    // Pass a Vec3f itself to setResult, since the stored type has to match exactly.
    return calls.result<Vec3f>("simGetObjectScale");
  }

  bool simSetObjectPose(const std::string& object_name, const Pose3D& pose,
                        bool teleport) override {
    calls.record("simSetObjectPose", object_name, pose, teleport);
    return calls.result<bool>("simSetObjectPose");
  }

  bool simRunConsoleCommand(const std::string& command) override {
    // The text gets outer quotes and no escaping, so quotes inside a command appear as they are.
    calls.record("simRunConsoleCommand", command);
    return calls.result<bool>("simRunConsoleCommand");
  }

  bool simSetObjectScale(const std::string& object_name, const Vec3f& scale) override {
    calls.record("simSetObjectScale", object_name, scale);
    return calls.result<bool>("simSetObjectScale");
  }

  std::vector<std::string> simSwapTextures(const std::string& tags, int tex_id, int component_id,
                                           int material_id) override {
    // tags is a single argument however many tags it holds: a,b with three zero ids gives "a,b",
    // 0, 0, 0.
    calls.record("simSwapTextures", tags, tex_id, component_id, material_id);
    return calls.result<std::vector<std::string>>("simSwapTextures");
  }

  bool simSetLightIntensity(const std::string& light_name, float intensity) override {
    calls.record("simSetLightIntensity", light_name, intensity);
    return calls.result<bool>("simSetLightIntensity");
  }

  bool simSetObjectMaterial(const std::string& object_name, const std::string& material_name,
                            int component_id) override {
    calls.record("simSetObjectMaterial", object_name, material_name, component_id);
    return calls.result<bool>("simSetObjectMaterial");
  }

  bool simSetObjectMaterialFromTexture(const std::string& object_name,
                                       const std::string& texture_path, int component_id) override {
    // Has the same argument types as simSetObjectMaterial, so a handler that calls the wrong one
    // of the two is caught by the operation name, not by the arguments.
    calls.record("simSetObjectMaterialFromTexture", object_name, texture_path, component_id);
    return calls.result<bool>("simSetObjectMaterialFromTexture");
  }

  std::vector<MeshBuffers> simGetMeshPositionVertexBuffers() const override {
    calls.record("simGetMeshPositionVertexBuffers");
    // Answers are never turned into text, so MeshBuffers needs no describe overload. A new
    // argument type would need one before record compiles.
    return calls.result<std::vector<MeshBuffers>>("simGetMeshPositionVertexBuffers");
  }

  bool simCreateVoxelGrid(const Vec3f& position, int x_size, int y_size, int z_size,
                          float resolution, const std::string& output_file) override {
    // Writes nothing to output_file; a test that expects a file has to create it.
    calls.record("simCreateVoxelGrid", position, x_size, y_size, z_size, resolution, output_file);
    return calls.result<bool>("simCreateVoxelGrid");
  }

  void startRecording() override { calls.record("startRecording"); }

  void stopRecording() override { calls.record("stopRecording"); }

  bool isRecording() const override {
    calls.record("isRecording");
    // Stays at the set answer, false by default, whatever startRecording and stopRecording were
    // called with before.
    return calls.result<bool>("isRecording");
  }

  void simSetWind(const Vec3f& wind) override { calls.record("simSetWind", wind); }

  std::vector<std::string> listVehicles() const override {
    calls.record("listVehicles");
    return calls.result<std::vector<std::string>>("listVehicles");
  }

  std::string getSettingsString() const override {
    calls.record("getSettingsString");
    return calls.result<std::string>("getSettingsString");
  }

  bool simTestLineOfSightBetweenPoints(const GeoPoint& point1,
                                       const GeoPoint& point2) const override {
    // Each point is written as geo(latitude, longitude, altitude), with point1 first, so swapped
    // points show in the log.
    calls.record("simTestLineOfSightBetweenPoints", point1, point2);
    return calls.result<bool>("simTestLineOfSightBetweenPoints");
  }

  std::vector<GeoPoint> simGetWorldExtents() const override {
    calls.record("simGetWorldExtents");
    return calls.result<std::vector<GeoPoint>>("simGetWorldExtents");
  }

  CameraInfo simGetCameraInfo(const CameraRef& camera) const override {
    // The camera is logged with its name, its vehicle and the external flag, as in camera("front",
    // "Drone1", true), so a test can check that a request reached the right vehicle's camera.
    calls.record("simGetCameraInfo", camera);
    return calls.result<CameraInfo>("simGetCameraInfo");
  }

  void simSetCameraPose(const Pose3D& pose, const CameraRef& camera) override {
    // The camera comes last in the log, after the values being set, as in every method here that
    // takes a CameraRef.
    calls.record("simSetCameraPose", pose, camera);
  }

  void simSetCameraFov(float fov_degrees, const CameraRef& camera) override {
    calls.record("simSetCameraFov", fov_degrees, camera);
  }

  void simSetDistortionParam(const std::string& param_name, float value,
                             const CameraRef& camera) override {
    // param_name is not checked against known parameters, and the value is not kept for
    // simGetDistortionParams.
    calls.record("simSetDistortionParam", param_name, value, camera);
  }

  std::vector<float> simGetDistortionParams(const CameraRef& camera) const override {
    calls.record("simGetDistortionParams", camera);
    return calls.result<std::vector<float>>("simGetDistortionParams");
  }

  std::vector<ImageResult> simGetImages(const std::vector<ImageQuery>& requests,
                                        const std::string& vehicle_name,
                                        bool external) const override {
    // The text of a query names its camera but no vehicle; vehicle_name and external follow once
    // for the whole list.
    calls.record("simGetImages", requests, vehicle_name, external);
    // Builds no result per request, unlike RecordingImageCapture: two requests still get an empty
    // list until the test sets one.
    return calls.result<std::vector<ImageResult>>("simGetImages");
  }

  std::vector<uint8_t> simGetImage(ImageType image_type, const CameraRef& camera) const override {
    calls.record("simGetImage", image_type, camera);
    // Set the bytes as std::vector<uint8_t>; a std::string would fail the type check when read.
    // Without an answer the image is empty.
    return calls.result<std::vector<uint8_t>>("simGetImage");
  }

  std::vector<std::string> simGetPresetLensSettings(const CameraRef& camera) override {
    calls.record("simGetPresetLensSettings", camera);
    return calls.result<std::vector<std::string>>("simGetPresetLensSettings");
  }

  std::string simGetLensSettings(const CameraRef& camera) override {
    calls.record("simGetLensSettings", camera);
    // Doesn't reflect a preset given to simSetPresetLensSettings.
    return calls.result<std::string>("simGetLensSettings");
  }

  void simSetPresetLensSettings(const std::string& preset, const CameraRef& camera) override {
    calls.record("simSetPresetLensSettings", preset, camera);
  }

  std::vector<std::string> simGetPresetFilmbackSettings(const CameraRef& camera) override {
    calls.record("simGetPresetFilmbackSettings", camera);
    return calls.result<std::vector<std::string>>("simGetPresetFilmbackSettings");
  }

  void simSetPresetFilmbackSettings(const std::string& preset, const CameraRef& camera) override {
    calls.record("simSetPresetFilmbackSettings", preset, camera);
  }

  std::string simGetFilmbackSettings(const CameraRef& camera) override {
    calls.record("simGetFilmbackSettings", camera);
    return calls.result<std::string>("simGetFilmbackSettings");
  }

  float simSetFilmbackSettings(float sensor_width, float sensor_height,
                               const CameraRef& camera) override {
    calls.record("simSetFilmbackSettings", sensor_width, sensor_height, camera);
    // The float is whatever the test set, 0 by default, and is not worked out from the two sensor
    // sizes.
    return calls.result<float>("simSetFilmbackSettings");
  }

  float simGetFocalLength(const CameraRef& camera) override {
    calls.record("simGetFocalLength", camera);
    // Set 35.0f and not 35.0: the latter is stored as a double, and reading it as a float throws
    // std::bad_any_cast. The other float answers need the same care.
    return calls.result<float>("simGetFocalLength");
  }

  void simSetFocalLength(float focal_length, const CameraRef& camera) override {
    calls.record("simSetFocalLength", focal_length, camera);
  }

  void simEnableManualFocus(bool enable, const CameraRef& camera) override {
    calls.record("simEnableManualFocus", enable, camera);
  }

  float simGetFocusDistance(const CameraRef& camera) override {
    calls.record("simGetFocusDistance", camera);
    // Independent of simSetFocusDistance; a test of a set followed by a read prepares this answer
    // itself.
    return calls.result<float>("simGetFocusDistance");
  }

  void simSetFocusDistance(float focus_distance, const CameraRef& camera) override {
    calls.record("simSetFocusDistance", focus_distance, camera);
  }

  float simGetFocusAperture(const CameraRef& camera) override {
    calls.record("simGetFocusAperture", camera);
    return calls.result<float>("simGetFocusAperture");
  }

  void simSetFocusAperture(float focus_aperture, const CameraRef& camera) override {
    calls.record("simSetFocusAperture", focus_aperture, camera);
  }

  void simEnableFocusPlane(bool enable, const CameraRef& camera) override {
    calls.record("simEnableFocusPlane", enable, camera);
  }

  std::string simGetCurrentFieldOfView(const CameraRef& camera) override {
    calls.record("simGetCurrentFieldOfView", camera);
    // The answer is text although it describes an angle, so a number given to setResult would not
    // match.
    return calls.result<std::string>("simGetCurrentFieldOfView");
  }

  void simAddDetectionFilterMeshName(ImageType image_type, const std::string& mesh_name,
                                     const CameraRef& camera) override {
    // The image type is logged by number, as in type1, so renumbering ImageType changes the texts
    // that tests expect.
    calls.record("simAddDetectionFilterMeshName", image_type, mesh_name, camera);
  }

  void simSetDetectionFilterRadius(ImageType image_type, float radius_cm,
                                   const CameraRef& camera) override {
    // %g keeps six digits, so a large radius changes form: 200000 is logged as 200000, but 2000000
    // as 2e+06.
    calls.record("simSetDetectionFilterRadius", image_type, radius_cm, camera);
  }

  void simClearDetectionMeshNames(ImageType image_type, const CameraRef& camera) override {
    // No filter is stored, so clearing them leaves the answer of simGetDetections as it was.
    calls.record("simClearDetectionMeshNames", image_type, camera);
  }

  std::vector<DetectedObject> simGetDetections(ImageType image_type,
                                               const CameraRef& camera) override {
    calls.record("simGetDetections", image_type, camera);
    // Neither the mesh names nor the radius given earlier narrow this list; it is returned just as
    // the test set it, or empty.
    return calls.result<std::vector<DetectedObject>>("simGetDetections");
  }
};

}  // namespace qalt::testing
