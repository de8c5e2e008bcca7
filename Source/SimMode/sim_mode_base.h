#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Source/Recording/recording_control.h"
#include "Source/Vehicles/pawn_sim_adapter.h"
#include "Source/World/scene_name_maps.h"
#include "Source/global_ned_transform.h"
#include "corelib/api/sim_api_registry.h"
#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/report_collector.h"
#include "corelib/rpc/api_server_base.h"
#include "engine/core/delegate.h"
#include "engine/core/rotator.h"
#include "engine/framework/actor.h"

namespace engine {
class ADirectionalLight;
class APawn;
class ASkySphere;
class UClass;
class UMaterialInterface;
class UParticleSystem;
}  // namespace engine

namespace qalt {

class ACameraDirector;
class ClockBase;
class DistanceSensor;
class ULoadingScreenWidget;
class SimulatorSettings;

struct PawnEvents;
class SteppedObject;
class WorldSimApi;

// The actor that owns the simulation of one level: made by the HUD from the settings'
// "SimMode", it builds the NED transform and the registry at BeginPlay and tears them down at
// EndPlay. The concrete modes choose their vehicles and their RPC server. Game thread.
class ASimModeBase : public engine::AActor {
  QALT_DECLARE_CLASS(ASimModeBase, engine::AActor)

 public:
  ASimModeBase();
  ~ASimModeBase() override;

  void BeginPlay() override;
  void Tick(float delta_seconds) override;
  void EndPlay(engine::EEndPlayReason::Type reason) override;

  // The last per-vehicle report, while reporting is on.
  virtual std::string getDebugReport();
  // Refreshes the report at 3 per second while `EnableReport` is on.
  virtual void updateDebugReport(ReportCollector& collector);
  // Resets every vehicle once, on the game thread; the caller waits.
  virtual void reset();
  virtual bool isPaused() const;
  // The game's pause, and the clock's with it.
  virtual void pause(bool is_paused);
  // The base has no stepped time: both raise std::domain_error.
  virtual void continueForTime(double seconds);
  virtual void continueForFrames(uint32_t frames);
  // Ends every wait in `continueForTime` or `continueForFrames` for the run's end with a
  // std::runtime_error, and refuses later ones at once; any thread. The base has none.
  virtual void endContinueWaits() {}
  // Only the modes with a physics world have wind: the base raises std::domain_error.
  virtual void setWind(const Vec3f& wind);
  // Recording of the registered vehicles with the settings' "Recording"; any thread. The
  // toggle is what the HUD's record key and button call; it answers whether one runs after.
  virtual void startRecording();
  virtual void stopRecording();
  virtual bool isRecording() const;
  virtual bool toggleRecording();
  virtual bool isVehicleTypeSupported(const std::string& vehicle_type) const;
  virtual void getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const;
  // A level may lay out a start of its own for this mode's vehicles: a player start carrying
  // this tag, which then stands where the level's player start would (the NED origin and the
  // vehicles' start). Empty: none.
  virtual std::string playerStartTag() const { return std::string(); }
  // A vehicle added during play joins the mode's physics world; nothing in modes without one.
  virtual void registerPhysicsBody(SteppedObject* vehicle);
  // The mode's RPC server over the registry on the settings' address and port; none in the base.
  virtual std::unique_ptr<ApiServerBase> makeApiServer();

  // Vehicle set-up; the base knows no pawn class and makes no adapter.
  // The "PawnPaths" entry of a vehicle; empty in the base.
  virtual std::string pawnPathKey(const VehicleSettings& vehicle) const;
  virtual PawnEvents* pawnEventsOf(engine::APawn* pawn) const;
  virtual NamedObjectMap<APIPCamera> pawnCamerasOf(engine::APawn* pawn) const;
  // Makes the pawn's cameras.
  virtual void initializePawn(engine::APawn* pawn);
  // Constructed and initialised, ready to register; null in the base.
  virtual std::unique_ptr<PawnSimAdapter> makePawnSimAdapter(const PawnSimAdapterParams& params);
  // The control API the adapter made and owns; null without one.
  virtual VehicleApiBase* vehicleApiFor(PawnSimAdapter* adapter) const;

  // Spawns the pawn of a settings vehicle at its settings pose about the NED origin. Throws
  // std::out_of_range for a pawn path key "PawnPaths" lacks.
  engine::APawn* spawnVehiclePawn(const VehicleSettings& vehicle);
  // Wraps the pawn in its adapter and registers it, with its control API, under its name.
  std::unique_ptr<PawnSimAdapter> setUpVehicle(engine::APawn* pawn);
  // The placed pawns, else the settings' auto-created ones; the view vehicle, else the first,
  // is also the default vehicle under the empty name and is possessed by the player.
  void setUpVehiclesAndCamera();
  // A vehicle added while playing, never the default one. False, changing nothing, for a type
  // this mode does not simulate, or once the simulation has kMaxVehicles (its vehicles from the
  // settings counted); both say why in the log. Throws std::invalid_argument, changing nothing,
  // for an empty name or the name of a registered vehicle; a pawn that cannot be spawned leaves
  // the settings as they were. Game thread; its cost does not grow with the vehicles there are.
  bool addVehicle(const std::string& vehicle_name, const std::string& vehicle_type,
                  const Pose3D& pose, const std::string& pawn_path);
  // The most vehicles a simulation runs with vehicles added while playing: what the physics
  // thread steps in real time with room to spare on a busy machine. Simple-flight drones with
  // their default sensors take it about 4 us a step each on one core of a machine whose other
  // cores are busy, so 500 take 2 ms of its 3 ms period; past about 650 it falls behind.
  static constexpr std::size_t kMaxVehicles = 500;
  const std::vector<std::unique_ptr<PawnSimAdapter>>& getVehicleAdapters() const {
    return vehicle_adapters_;
  }

  // Posts "API server is disabled in settings" when RPC is off; otherwise the start of the
  // mode's server, whose failure is posted and leaves the run going without RPC.
  void launchApiServer();
  // Stops and deletes the server, if one runs, ending the continue and autopilot waits first for
  // good; the HUD does it first at its EndPlay.
  void stopApiServer();
  // Ends every vehicle's waits on its autopilot, so a thread stepping the vehicles can be joined.
  void endAutopilotWaits();
  ApiServerBase* getApiServer() const { return api_server_.get(); }

  const GlobalNedTransform* getGlobalNedTransform() const { return global_ned_transform_.get(); }
  // The external cameras by name, filled at the start of play, and the capture of their images.
  NamedObjectMap<APIPCamera>& getExternalCameras() { return external_cameras_; }
  const NamedObjectMap<APIPCamera>& getExternalCameras() const { return external_cameras_; }
  const ImageCaptureBase* getExternalImageCapture() const { return external_image_capture_.get(); }
  SimApiRegistry* getApiProvider() const { return api_provider_.get(); }
  WorldSimApi* getWorldSimApi() const { return world_sim_api_.get(); }

  // The level's actors by name, kept by the world API's spawn and destroy; game thread.
  SceneObjectMap& getSceneObjectMap() { return scene_object_map_; }
  // The spawnable assets by name, filled at BeginPlay and only read afterwards (any thread).
  const AssetMap& getAssetMap() const { return asset_map_; }
  // The parent of the materials made from image files; null when the content lacks it.
  engine::UMaterialInterface* getDomainRandMaterial() const { return domain_rand_material_; }

  // Broadcast on the game thread once the world API has asked for a level.
  engine::TMulticastDelegate<> OnLevelLoaded;

  // Shows or hides the loading screen on the game thread, waiting for it; nothing without the
  // loading-screen widget. Any thread.
  void toggleLoadingScreen(bool is_visible);
  // Made hidden on the viewport at the start of play; null without the widget blueprint.
  ULoadingScreenWidget* getLoadingScreenWidget() const { return loading_screen_widget_; }

  // The sim mode constructed last and not yet destroyed, or nullptr.
  static ASimModeBase* getSimMode();

  // Time of day: the settings' at BeginPlay, a client's through the world API. Game thread.
  virtual void setTimeOfDay(bool is_enabled, const std::string& start_datetime,
                            bool is_start_datetime_dst, float celestial_clock_speed,
                            float update_interval_secs, bool move_sun);
  // The process-wide clock from "ClockType" and "ClockSpeed", made by `makeClock`.
  void setUpClock();
  // The clock this sim mode runs on; a mode that steps its own physics matches the clock's step
  // to its physics period.
  virtual std::shared_ptr<ClockBase> makeClock(const SimulatorSettings& settings);

  bool EnableReport = false;
  // Frames ticked while a recording ran, since the start of play.
  uint64_t getRecordTickCount() const { return record_tick_count_; }
  // The level's camera director: the placed one, else the one the start spawned.
  ACameraDirector* CameraDirector = nullptr;

  // Takes the level's first camera director, else spawns the director class at `transform`
  // named "CameraDirector" with its external camera "ExternalCamera" there; `follow_distance`
  // in metres, truncated.
  void findOrCreateCameraDirector(const engine::FTransform& transform, float follow_distance);
  // Moves on whenever the registry of vehicles changes (see noteRegistryChange). Game thread.
  uint64_t registryChanges() const { return registry_changes_; }

 private:
  void makeNedOrigin();
  // The registry's distinct adapters; none before BeginPlay or after EndPlay.
  std::vector<VehicleSimInterface*> registeredAdapters() const;
  void reportClockSpeed();
  // A registered vehicle with a control API, whose sensors may ask for debug points.
  struct DebugDrawnVehicle {
    PawnSimAdapter* adapter;
    VehicleApiBase* api;
  };
  // Worked out again only after the registry changed (registry_changes_), since every frame
  // asks and a world of many vehicles has hundreds.
  const std::vector<DebugDrawnVehicle>& debugDrawnVehicles();
  // Of their distance sensors, those whose settings ask for debug points, found as the vehicles
  // are: every frame had asked every vehicle for its sensors to find none.
  struct DebugDrawnDistanceSensor {
    PawnSimAdapter* adapter;
    DistanceSensor* sensor;
  };
  const std::vector<DebugDrawnDistanceSensor>& debugDrawnDistanceSensors();
  // Every vehicle entered in the registry, or the registry made or gone.
  void noteRegistryChange() { ++registry_changes_; }
  // Green points for one frame where the sensors asking for them ("DrawDebugPoints") see
  // something. The lidars stop being looked at after the first frame in which none asks.
  void drawLidarPoints();
  void drawDistanceSensorPoints();
  void findSkyAndSun();
  void advanceTimeOfDay();
  void rotateSun(const engine::FRotator& rotation);
  // The loading-screen widget of the world, on the viewport and hidden.
  void setUpLoadingScreen();

  ReportCollector debug_reporter_{false, 3, false};
  uint64_t record_tick_count_ = 0;
  bool lidar_checks_done_ = false;
  uint64_t registry_changes_ = 0;
  uint64_t debug_drawn_as_of_ = ~uint64_t{0};
  std::vector<DebugDrawnVehicle> debug_drawn_;
  uint64_t distance_drawn_as_of_ = ~uint64_t{0};
  std::vector<DebugDrawnDistanceSensor> distance_drawn_;
  bool lidar_draw_debug_points_ = false;
  TimePointNs clock_created_wall_ns_ = 0;
  engine::UClass* sky_sphere_class_ = nullptr;
  engine::ASkySphere* sky_sphere_ = nullptr;
  engine::ADirectionalLight* sun_ = nullptr;
  engine::FRotator default_sun_rotation_;
  bool tod_enabled_ = false;
  float tod_celestial_clock_speed_ = 1;
  float tod_update_interval_ = 60;
  bool tod_move_sun_ = true;
  TimePointNs tod_sim_clock_start_ = 0;
  TimePointNs tod_last_update_ = 0;
  uint64_t tod_start_time_ = 0;  // ns since 1970 of the simulated time at the clock start

  std::unique_ptr<GlobalNedTransform> global_ned_transform_;
  NamedObjectMap<APIPCamera> external_cameras_;
  std::unique_ptr<SceneImageCapture> external_image_capture_ =
      std::make_unique<SceneImageCapture>(external_cameras_);
  SceneObjectMap scene_object_map_;
  AssetMap asset_map_;
  engine::UMaterialInterface* domain_rand_material_ = nullptr;
  std::unique_ptr<WorldSimApi> world_sim_api_;
  std::unique_ptr<SimApiRegistry> api_provider_;
  std::unique_ptr<ApiServerBase> api_server_;
  std::vector<std::unique_ptr<PawnSimAdapter>> vehicle_adapters_;
  RecordingControl recording_;
  engine::UClass* camera_director_class_ = nullptr;
  engine::UClass* loading_screen_class_ = nullptr;
  ULoadingScreenWidget* loading_screen_widget_ = nullptr;

 protected:
  // Every pawn this sim mode spawned, in spawn order.
  std::vector<engine::AActor*> spawned_actors_;
  engine::UClass* pip_camera_class_ = nullptr;
  // What vehicles show a collision with; this build shows none, so it stays null.
  engine::UParticleSystem* collision_display_template = nullptr;

  // The camera director from the "CameraDirector" settings, placed about the NED origin.
  virtual void setUpCameraDirector();
  // The director's first view ("ViewMode") of the default vehicle (null without one): its "fpv"
  // camera first-person, its "back_center" camera as the front view, no backup camera.
  virtual void initializeCameraDirector(engine::APawn* follow);
  // Spawns the settings' "ExternalCameras" in name order, each "external_" + its name.
  virtual void setUpExternalCameras();
  // The reset key.
  virtual void setUpInputBindings();
  // The weather effects actors on the spawned vehicles and the weather menu actor.
  virtual void initializeWeather();
};

}  // namespace qalt
