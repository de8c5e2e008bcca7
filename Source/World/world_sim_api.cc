/*
 * Carries out the client's world requests by passing them to the sim mode, the blueprint library
 * and the scene helper functions. Work that touches actors or the world mostly goes through
 * `game_thread_`, with `run` for steps without a result and `call` for those that return one. The
 * lambdas capture arguments and locals by reference, so they depend on both calls not returning
 * until the lambda is done. Some requests, such as pausing, recording, wind and the voxel grid,
 * run on the calling thread instead. `endGameThreadWaits` releases callers when the simulation
 * stops.
 */
#include "Source/World/world_sim_api.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Source/Camera/mesh_buffer_readback.h"
#include "Source/Camera/scene_image_capture.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "Source/Weather/weather_lib.h"
#include "Source/World/debug_plotting.h"
#include "Source/World/line_of_sight.h"
#include "Source/World/mesh_stencil_ids.h"
#include "Source/World/scene_appearance_ops.h"
#include "Source/World/scene_object_ops.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/World/world_extents.h"
#include "Source/log_messages.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"

namespace qalt {

namespace {

// Turns a missing world into an exception, so functions that take a world by reference can be
// called without a check of their own.
engine::UWorld& worldOf(const ASimModeBase& sim_mode) {
  engine::UWorld* world = sim_mode.GetWorld();
  if (world == nullptr)
    throw std::runtime_error("The sim mode is in no world");
  return *world;
}

// The transform does not exist until the sim mode has begun play, so a request that arrives too
// early fails with a clear message instead of a null dereference.
const GlobalNedTransform& nedOf(const ASimModeBase& sim_mode) {
  const GlobalNedTransform* ned = sim_mode.getGlobalNedTransform();
  if (ned == nullptr)
    throw std::runtime_error("The sim mode has no NED transform: it has not begun play");
  return *ned;
}

// A severity outside the four levels keeps the "other" colour rather than wrapping onto one.
LogDebugLevel severityLevel(unsigned severity) {
  // A severity of 256 is held at 255, whereas its low byte alone would be 0 and pass for a real
  // level.
  return static_cast<LogDebugLevel>(std::min(severity, 255u));
}

}  // namespace

// The pointer is stored unchecked and the methods dereference it directly, so it must be non-null
// and the sim mode must still exist whenever a request runs.
WorldSimApi::WorldSimApi(ASimModeBase* sim_mode) : sim_mode_(sim_mode) {}

WorldSimApi::~WorldSimApi() = default;

// Two kinds of wait have to end: callers queued for the game thread, and image requests, which
// wait separately and would not be released by the first call.
void WorldSimApi::endGameThreadWaits() {
  game_thread_.end();
  // Image requests wait on steps and frames that a stopping simulation may never run.
  SceneImageCapture::endAllWaiting();
}

// Works in three stages: show the loading screen, pause, then load. The result says what
// `loadLevel` returned.
bool WorldSimApi::simLoadLevel(const std::string& level_name) {
  // A step of its own, so that the game thread is free to draw frames before the load occupies it.
  game_thread_.run([this] {
    sim_mode_->toggleLoadingScreen(true);
  });
  // Lets the loading screen be drawn before the load starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Load, notice and hiding in one step: the travel at the end of its frame ends this sim mode,
  // so a later step could not reach it.
  return game_thread_.call([&] {
    // Kept in a local because the notice and the hiding must still follow. Both happen whether or
    // not the load succeeded, so a failed load does not leave the loading screen up.
    const bool loading = UVonrBlueprintLib::loadLevel(sim_mode_, level_name);
    sim_mode_->OnLevelLoaded.Broadcast();
    sim_mode_->toggleLoadingScreen(false);
    return loading;
  });
}

// Returns the name the object ended up with. An unknown or invalid asset and a failed spawn both
// throw `std::invalid_argument`, the first before any game thread work.
std::string WorldSimApi::simSpawnObject(const std::string& object_name,
                                        const std::string& asset_name, const Pose3D& pose,
                                        const Vec3f& scale, bool physics_enabled,
                                        bool is_blueprint) {
  const AssetMap& assets = sim_mode_->getAssetMap();
  const auto asset = assets.find(asset_name);
  // The end test must come first, as the second test dereferences the iterator.
  if (asset == assets.end() || !asset->second.IsValid()) {
    throw std::invalid_argument("There were no objects with name " + asset_name +
                                " found in the Registry");
  }
  // The client's pose is in global NED and the spawn takes an engine transform, so it is converted
  // up front.
  const engine::FTransform transform = sim_mode_->getGlobalNedTransform()->fromGlobalNed(pose);
  // A local copy goes to the spawn and is returned afterwards, so the client gets whatever name
  // the spawn leaves in it and should use that one in later calls.
  std::string name = object_name;
  const bool spawned = game_thread_.call([&] {
    return spawnSceneObject(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(), name,
                            asset->second, transform, scale, physics_enabled, is_blueprint);
  });
  if (!spawned) {
    throw std::invalid_argument("Engine could not spawn " + asset_name +
                                " because of a stale reference of same name");
  }
  return name;
}

// The vehicle pawns are gathered in the same game thread step as the destruction. `simAddVehicle`
// also runs there, so it cannot register a vehicle between the two.
bool WorldSimApi::simDestroyObject(const std::string& object_name) {
  return game_thread_.call([&] {
    // A registered vehicle's adapter would be left with a destroyed pawn.
    std::vector<const engine::AActor*> pawns;
    // The pawns are passed along so that the destruction can tell vehicles from ordinary scene
    // objects.
    for (const auto& adapter : sim_mode_->getVehicleAdapters()) {
      pawns.push_back(adapter->getPawn());
    }
    return destroySceneObject(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(), object_name,
                              pawns);
  });
}

// Lists the names in the map's own order without testing the entries, whereas `simSpawnObject`
// also requires the asset to be valid, so a listed name can still be refused there.
std::vector<std::string> WorldSimApi::simListAssets() const {
  std::vector<std::string> names;
  for (const auto& entry : sim_mode_->getAssetMap()) {
    names.push_back(entry.first);
  }
  return names;
}

bool WorldSimApi::simIsPaused() const {
  return sim_mode_->isPaused();
}

void WorldSimApi::reset() {
  // Runs as one game thread step, so the reset does not overlap other requests that go through
  // `game_thread_`.
  game_thread_.run([this] {
    sim_mode_->reset();
  });
}

// Goes straight to the sim mode without a game thread step, as do the query above and the two
// continue requests below, so none of them queues behind other game thread work.
void WorldSimApi::simPause(bool is_paused) {
  sim_mode_->pause(is_paused);
}

void WorldSimApi::simContinueForTime(double seconds) {
  sim_mode_->continueForTime(seconds);
}

void WorldSimApi::simContinueForFrames(uint32_t frames) {
  sim_mode_->continueForFrames(frames);
}

void WorldSimApi::simSetTimeOfDay(bool is_enabled, const std::string& start_datetime,
                                  bool is_start_datetime_dst, float celestial_clock_speed,
                                  float update_interval_secs, bool move_sun) {
  // On the game thread: the sim mode's tick reads what this changes.
  game_thread_.run([&] {
    sim_mode_->setTimeOfDay(is_enabled, start_datetime, is_start_datetime_dst,
                            celestial_clock_speed, update_interval_secs, move_sun);
  });
}

void WorldSimApi::simEnableWeather(bool enable) {
  // The world is looked up inside the step and handed on as a pointer, without the exception that
  // `worldOf` would raise for a missing one.
  game_thread_.run([&] {
    UWeatherLib::setWeatherEnabled(sim_mode_->GetWorld(), enable);
  });
}

// Values 0 to 8 pass through unchanged, while -1, 9 and 256 all become 255. The low byte of 256 is
// 0, which would otherwise select the first parameter.
void WorldSimApi::simSetWeatherParameter(int param, float value) {
  // The client's whole 32-bit value counts: one outside the enumeration names no parameter,
  // rather than the one its low byte would.
  const auto scalar = param >= 0 && param <= 8 ? static_cast<EWeatherParamScalar>(param)
                                               : static_cast<EWeatherParamScalar>(255);
  game_thread_.run([&] {
    UWeatherLib::setWeatherParamScalar(sim_mode_->GetWorld(), scalar, value);
  });
}

// With `is_name_regex` set the name is meant as a pattern, so one call may reach several meshes;
// the matching is left to `setMeshStencilIDs`.
bool WorldSimApi::simSetSegmentationObjectID(const std::string& mesh_name, int object_id,
                                             bool is_name_regex) {
  return game_thread_.call([&] {
    return setMeshStencilIDs(sim_mode_->GetWorld(), mesh_name, object_id, is_name_regex);
  });
}

// Takes a mesh name only; there is no pattern option as in the setter.
int WorldSimApi::simGetSegmentationObjectID(const std::string& mesh_name) const {
  return game_thread_.call([&] {
    return getMeshStencilID(sim_mode_->GetWorld(), mesh_name);
  });
}

// Shares the game thread with `simDestroyObject`, which walks the list of vehicle adapters and
// must not see it change midway.
bool WorldSimApi::simAddVehicle(const std::string& vehicle_name, const std::string& vehicle_type,
                                const Pose3D& pose, const std::string& pawn_path) {
  return game_thread_.call([&] {
    return sim_mode_->addVehicle(vehicle_name, vehicle_type, pose, pawn_path);
  });
}

// Logs from the calling thread. The severity is limited first, so a value the client made up
// cannot turn into one of the real levels.
void WorldSimApi::simPrintLogMessage(const std::string& message, const std::string& message_param,
                                     unsigned severity) {
  logMessageText(message, message_param, severityLevel(severity), 60);
}

void WorldSimApi::simFlushPersistentMarkers() {
  game_thread_.run([this] {
    // `worldOf` is evaluated inside the step, so the world is the one the sim mode is in when the
    // markers are flushed, not when the request came in.
    flushPersistentMarkers(worldOf(*sim_mode_));
  });
}

void WorldSimApi::simPlotPoints(const std::vector<Vec3f>& points,
                                const std::vector<float>& color_rgba, float size, float duration,
                                bool is_persistent) {
  // The colour is worked out on the calling thread, before anything is queued, so a colour that
  // cannot be converted stops the request with nothing drawn. The request's name goes along to
  // identify the caller; the other plot requests that take a colour do the same.
  const engine::FColor color = plotColor(color_rgba, "simPlotPoints");
  game_thread_.run([&] {
    // The points stay in NED until here; the transform is passed with them so that the plotting
    // code can place them in the engine's world.
    plotPoints(worldOf(*sim_mode_), nedOf(*sim_mode_), points, color, size, duration,
               is_persistent);
  });
}

void WorldSimApi::simPlotLineStrip(const std::vector<Vec3f>& points,
                                   const std::vector<float>& color_rgba, float thickness,
                                   float duration, bool is_persistent) {
  const engine::FColor color = plotColor(color_rgba, "simPlotLineStrip");
  // The world and the transform are fetched in the same step as the drawing, so neither can be out
  // of date by the time it is used.
  game_thread_.run([&] {
    plotLineStrip(worldOf(*sim_mode_), nedOf(*sim_mode_), points, color, thickness, duration,
                  is_persistent);
  });
}

void WorldSimApi::simPlotLineList(const std::vector<Vec3f>& points,
                                  const std::vector<float>& color_rgba, float thickness,
                                  float duration, bool is_persistent) {
  const engine::FColor color = plotColor(color_rgba, "simPlotLineList");
  game_thread_.run([&] {
    plotLineList(worldOf(*sim_mode_), nedOf(*sim_mode_), points, color, thickness, duration,
                 is_persistent);
  });
}

// Starts and ends arrive as two separate lists and are passed on without comparing their lengths
// here; pairing them is up to `plotArrows`.
void WorldSimApi::simPlotArrows(const std::vector<Vec3f>& points_start,
                                const std::vector<Vec3f>& points_end,
                                const std::vector<float>& color_rgba, float thickness,
                                float arrow_size, float duration, bool is_persistent) {
  const engine::FColor color = plotColor(color_rgba, "simPlotArrows");
  game_thread_.run([&] {
    plotArrows(worldOf(*sim_mode_), nedOf(*sim_mode_), points_start, points_end, color, thickness,
               arrow_size, duration, is_persistent);
  });
}

// Has no persistent option, unlike the point, line and arrow requests, so `duration` alone is
// passed to say how long the text stays.
void WorldSimApi::simPlotStrings(const std::vector<std::string>& strings,
                                 const std::vector<Vec3f>& positions, float scale,
                                 const std::vector<float>& color_rgba, float duration) {
  const engine::FColor color = plotColor(color_rgba, "simPlotStrings");
  game_thread_.run([&] {
    plotStrings(worldOf(*sim_mode_), nedOf(*sim_mode_), strings, positions, scale, color, duration);
  });
}

// Takes no colour from the client, so there is no conversion step before the game thread work.
void WorldSimApi::simPlotTransforms(const std::vector<Pose3D>& poses, float scale, float thickness,
                                    float duration, bool is_persistent) {
  game_thread_.run([&] {
    plotTransforms(worldOf(*sim_mode_), nedOf(*sim_mode_), poses, scale, thickness, duration,
                   is_persistent);
  });
}

void WorldSimApi::simPlotTransformsWithNames(const std::vector<Pose3D>& poses,
                                             const std::vector<std::string>& names, float tf_scale,
                                             float tf_thickness, float text_scale,
                                             const std::vector<float>& text_color_rgba,
                                             float duration) {
  // This colour is for the names only; the request offers no colour for the transforms themselves.
  const engine::FColor color = plotColor(text_color_rgba, "simPlotTransformsWithNames");
  game_thread_.run([&] {
    plotTransformsWithNames(worldOf(*sim_mode_), nedOf(*sim_mode_), poses, names, tf_scale,
                            tf_thickness, text_scale, color, duration);
  });
}

// The sim mode itself is passed as the context from which the library finds the world. The pattern
// goes through unchanged.
std::vector<std::string> WorldSimApi::simListSceneObjects(const std::string& name_regex) const {
  return game_thread_.call([&] {
    return UVonrBlueprintLib::listMatchingActors(sim_mode_, name_regex);
  });
}

// The NED transform is needed to give the engine's pose in the client's coordinates. The lookup
// uses both the world and the scene object map.
Pose3D WorldSimApi::simGetObjectPose(const std::string& object_name) const {
  return game_thread_.call([&] {
    return sceneObjectPose(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(),
                           *sim_mode_->getGlobalNedTransform(), object_name);
  });
}

// Unlike the pose, the scale is returned without passing through the NED transform.
Vec3f WorldSimApi::simGetObjectScale(const std::string& object_name) const {
  return game_thread_.call([&] {
    return sceneObjectScale(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(), object_name);
  });
}

// The pose arrives in NED and is converted inside the helper, with the same transform that
// `simGetObjectPose` uses, so a pose read from there can be sent back here.
bool WorldSimApi::simSetObjectPose(const std::string& object_name, const Pose3D& pose,
                                   bool teleport) {
  return game_thread_.call([&] {
    return setSceneObjectPose(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(),
                              *sim_mode_->getGlobalNedTransform(), object_name, pose, teleport);
  });
}

// Commands can change engine state, so they run as a game thread step; the result is the library's
// answer.
bool WorldSimApi::simRunConsoleCommand(const std::string& command) {
  return game_thread_.call([&] {
    return UVonrBlueprintLib::RunConsoleCommand(sim_mode_, command);
  });
}

bool WorldSimApi::simSetObjectScale(const std::string& object_name, const Vec3f& scale) {
  return game_thread_.call([&] {
    return setSceneObjectScale(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(), object_name,
                               scale);
  });
}

// Objects are selected by `tags` rather than by name, which is why the scene object map is not
// passed.
std::vector<std::string> WorldSimApi::simSwapTextures(const std::string& tags, int tex_id,
                                                      int component_id, int material_id) {
  return game_thread_.call([&] {
    return swapTextures(sim_mode_->GetWorld(), tags, tex_id, component_id, material_id);
  });
}

// Finds the light by name with the scene object map, as the other requests on named objects do.
bool WorldSimApi::simSetLightIntensity(const std::string& light_name, float intensity) {
  return game_thread_.call([&] {
    return setLightIntensity(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(), light_name,
                             intensity);
  });
}

bool WorldSimApi::simSetObjectMaterial(const std::string& object_name,
                                       const std::string& material_name, int component_id) {
  return game_thread_.call([&] {
    return setObjectMaterial(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(), object_name,
                             material_name, component_id);
  });
}

// The sim mode supplies the material that the texture is applied through, and it is read in the
// same step that uses it.
bool WorldSimApi::simSetObjectMaterialFromTexture(const std::string& object_name,
                                                  const std::string& texture_path,
                                                  int component_id) {
  return game_thread_.call([&] {
    return setObjectMaterialFromTexture(sim_mode_->GetWorld(), sim_mode_->getSceneObjectMap(),
                                        sim_mode_->getDomainRandMaterial(), object_name,
                                        texture_path, component_id);
  });
}

std::vector<MeshBuffers> WorldSimApi::simGetMeshPositionVertexBuffers() const {
  // The lambda captures nothing: the read takes neither the sim mode nor a world, so its result
  // does not depend on this object.
  return game_thread_.call([] {
    return readMeshBuffers();
  });
}

// Runs on the calling worker: the overlap tests read the world's last committed frame.
bool WorldSimApi::simCreateVoxelGrid(const Vec3f& position, int x_size, int y_size, int z_size,
                                     float resolution, const std::string& output_file) {
  // There is one grid per API object and its mutex is held until the file is written, so a second
  // request waits for the first to finish and then replaces its grid.
  return voxel_grid_.create(worldOf(*sim_mode_), nedOf(*sim_mode_), position, x_size, y_size,
                            z_size, resolution, output_file);
}

// The recording requests and `simSetWind` call the sim mode directly on the calling thread, so
// they do not wait for a game thread step.
void WorldSimApi::startRecording() {
  sim_mode_->startRecording();
}

void WorldSimApi::stopRecording() {
  sim_mode_->stopRecording();
}

bool WorldSimApi::isRecording() const {
  return sim_mode_->isRecording();
}

void WorldSimApi::simSetWind(const Vec3f& wind) {
  sim_mode_->setWind(wind);
}

std::vector<std::string> WorldSimApi::listVehicles() const {
  // Only reading the names needs the game thread; the list is returned by value and edited on the
  // calling thread.
  std::vector<std::string> names = game_thread_.call([this] {
    return sim_mode_->getApiProvider()->getVehicleSimApis().names();
  });
  // The default vehicle is also filed under the empty name, which sorts first.
  auto unnamed = std::find(names.begin(), names.end(), std::string());
  // Erasing the end iterator is undefined, hence the test. With a default vehicle, a list of ""
  // and "Drone1" becomes just "Drone1"; without the empty name the list is returned unchanged.
  if (unnamed != names.end())
    names.erase(unnamed);
  return names;
}

// Returns the settings text as it is stored, not a new rendering of the parsed values.
std::string WorldSimApi::getSettingsString() const {
  return getSettings().settings_text;
}

// The two points are geodetic, so the home point is passed as the origin for converting them. The
// test may also draw debug lines, depending on the settings, so it belongs on the game thread.
bool WorldSimApi::simTestLineOfSightBetweenPoints(const GeoPoint& point1,
                                                  const GeoPoint& point2) const {
  return game_thread_.call([&] {
    const SimulatorSettings& settings = getSettings();
    return testLineOfSightBetweenPoints(worldOf(*sim_mode_), nedOf(*sim_mode_),
                                        settings.origin_geopoint.home_point(), point1, point2,
                                        settings.show_los_debug_lines);
  });
}

std::vector<GeoPoint> WorldSimApi::simGetWorldExtents() const {
  // Walking the world's actors must happen on the game thread; the corners come back by value and
  // can be used afterwards on any thread.
  const std::vector<GeoPoint> extents = game_thread_.call([this] {
    return computeWorldExtents(worldOf(*sim_mode_), nedOf(*sim_mode_),
                               getSettings().origin_geopoint);
  });
  // Both indexes are valid because `computeWorldExtents` returns exactly two points, the minimum
  // first, even when no actor was counted.
  logWorldExtents(extents[0], extents[1]);
  return extents;
}

}  // namespace qalt
