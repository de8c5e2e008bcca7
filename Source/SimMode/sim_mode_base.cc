#include "Source/SimMode/sim_mode_base.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Source/Camera/camera_director.h"
#include "Source/SimMode/loading_screen_widget.h"
#include "Source/SimMode/vehicle_reset.h"
#include "Source/World/mesh_stencil_ids.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/World/world_sim_api.h"
#include "Source/game_thread_dispatch.h"
#include "Source/log_messages.h"
#include "corelib/control/vehicle_api_base.h"
#include "corelib/foundation/clock_setup.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/material.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"

namespace qalt {

namespace {

ASimModeBase* current_sim_mode = nullptr;

// Where the API servers listen when "LocalHostIp" is empty.
constexpr char kDefaultRpcAddress[] = "127.0.0.1";

// The first placed pawn, else the view target, else the first player start.
engine::AActor* findOriginActor(const engine::UWorld& world,
                                const std::vector<engine::AActor*>& pawns) {
  if (!pawns.empty())
    return pawns.front();
  if (engine::APlayerController* controller = world.GetFirstPlayerController()) {
    if (engine::AActor* target = controller->GetViewTarget())
      return target;
  }
  std::vector<engine::APlayerStart*> starts = world.GetActorsOfClass<engine::APlayerStart>();
  return starts.empty() ? nullptr : starts.front();
}

// The first player start carrying the tag; none for an empty tag.
engine::AActor* taggedPlayerStart(const engine::UWorld& world, const std::string& tag) {
  if (tag.empty())
    return nullptr;
  for (engine::APlayerStart* start : world.GetActorsOfClass<engine::APlayerStart>()) {
    if (start->ActorHasTag(tag))
      return start;
  }
  return nullptr;
}

}  // namespace

ASimModeBase::ASimModeBase() {
  current_sim_mode = this;
  PrimaryActorTick.bCanEverTick = true;
  pip_camera_class_ = engine::LoadClass("Blueprint'/Vonrel/Blueprints/BP_PIPCamera'");
  camera_director_class_ = engine::LoadClass("Blueprint'/Vonrel/Blueprints/BP_CameraDirector'");
  sky_sphere_class_ = engine::LoadClass("Blueprint'/Engine/EngineSky/BP_Sky_Sphere'");
  domain_rand_material_ = engine::LoadObject<engine::UMaterialInterface>(
      "Material'/Vonrel/HUDAssets/DomainRandomizationMaterial.DomainRandomizationMaterial'");
  loading_screen_class_ =
      engine::LoadClass("WidgetBlueprint'/Vonrel/Blueprints/BP_LoadingScreenWidget'");
}

ASimModeBase::~ASimModeBase() {
  if (current_sim_mode == this)
    current_sim_mode = nullptr;
}

ASimModeBase* ASimModeBase::getSimMode() {
  return current_sim_mode;
}

void ASimModeBase::BeginPlay() {
  engine::AActor::BeginPlay();
  makeNedOrigin();
  loadAssetDatabase(asset_map_);
  world_sim_api_ = std::make_unique<WorldSimApi>(this);
  api_provider_ = std::make_unique<SimApiRegistry>(world_sim_api_.get());
  noteRegistryChange();
  const SimulatorSettings& settings = getSettings();
  setLogMessagesVisibility(settings.log_messages_visible);
  if (!settings.log_messages_visible && engine::GEngine)
    engine::GEngine->ClearOnScreenDebugMessages();
  setUpClock();
  debug_reporter_.reset();
  record_tick_count_ = 0;
  const SegmentationSettings& segmentation = settings.segmentation_setting;
  setMeshNamingMethod(static_cast<int>(segmentation.mesh_naming_method));
  if (segmentation.init_method == SegmentationSettings::InitMethodType::CommonObjectsRandomIDs)
    initializeMeshStencilIDs(GetWorld(), segmentation.override_existing);
  setUpInputBindings();
  findSkyAndSun();
  const TimeOfDaySettings& tod = settings.tod_setting;
  setTimeOfDay(tod.enabled, tod.start_datetime, tod.is_start_datetime_dst,
               tod.celestial_clock_speed, tod.update_interval_secs, tod.move_sun);
  UVonrBlueprintLib::LogMessage("Press F1 to see help", "", LogDebugLevel::Informational, 60);
  setUpVehiclesAndCamera();
  if (settings.recording_setting.enabled)
    startRecording();
  initializeWeather();
  // Last, so that every actor placed or spawned during the start is in it.
  buildSceneObjectMap(this, scene_object_map_);
  setUpLoadingScreen();
}

void ASimModeBase::makeNedOrigin() {
  engine::UWorld* world = GetWorld();
  float world_to_meters = 100;
  engine::FTransform origin_transform;
  if (world) {
    if (engine::AWorldSettings* settings = world->GetWorldSettings())
      world_to_meters = settings->WorldToMeters;
    std::vector<engine::AActor*> pawns;
    getExistingVehiclePawns(pawns);
    // A level that places no vehicle may start its player at a "SuperStart" among several
    // starts. The player then stands where the spawn asked the origin to go, so that request
    // changes nothing more when it is taken at the next frame.
    engine::AActor* origin = nullptr;
    if (pawns.empty())
      origin = taggedPlayerStart(*world, playerStartTag());
    if (origin == nullptr && pawns.empty() && UVonrBlueprintLib::spawnPlayer(world))
      origin = world->GetFirstPlayerController();
    if (origin == nullptr)
      origin = findOriginActor(*world, pawns);
    if (origin != nullptr) {
      const engine::FIntVector shift(origin->GetActorLocation());
      const engine::FIntVector& current = world->OriginLocation();
      world->SetNewWorldOrigin(
          engine::FIntVector(current.X + shift.X, current.Y + shift.Y, current.Z + shift.Z));
      // Read again: what is left is the fraction of a unit the integer move could not take.
      origin_transform = origin->GetActorTransform();
    } else {
      UVonrBlueprintLib::LogMessage("No origin actor: the NED origin is the engine origin", "",
                                    LogDebugLevel::Failure, 60);
    }
  }
  global_ned_transform_ =
      std::make_unique<GlobalNedTransform>(origin_transform, nullptr, world_to_meters);
}

void ASimModeBase::Tick(float delta_seconds) {
  if (isRecording())
    ++record_tick_count_;
  advanceTimeOfDay();
  reportClockSpeed();
  updateDebugReport(debug_reporter_);
  drawLidarPoints();
  drawDistanceSensorPoints();
  engine::AActor::Tick(delta_seconds);
}

std::shared_ptr<ClockBase> ASimModeBase::makeClock(const SimulatorSettings& settings) {
  return createClock(settings.clock_type, settings.clock_speed);
}

void ASimModeBase::setUpClock() {
  getGlobalClock(makeClock(getSettings()));
  clock_created_wall_ns_ =
      static_cast<TimePointNs>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void ASimModeBase::EndPlay(engine::EEndPlayReason::Type reason) {
  // The HUD has stopped it already; a sim mode ended otherwise must not leave it serving over
  // what is freed next.
  stopApiServer();
  // Before the adapters it reads go; a capture it waits for is cancelled.
  recording_.kill();
  world_sim_api_.reset();
  api_provider_.reset();
  noteRegistryChange();
  global_ned_transform_.reset();
  scene_object_map_.clear();
  OnLevelLoaded.Clear();
  spawned_actors_.clear();
  vehicle_adapters_.clear();
  external_cameras_ = NamedObjectMap<APIPCamera>();
  CameraDirector = nullptr;
  engine::AActor::EndPlay(reason);
}

void ASimModeBase::reset() {
  dispatchToGameThread(
      [this] {
        if (api_provider_)
          resetVehicleSimApis(*api_provider_);
      },
      true);
}

bool ASimModeBase::isPaused() const {
  return GetWorld() && GetWorld()->IsPaused();
}

void ASimModeBase::pause(bool is_paused) {
  if (engine::UWorld* world = GetWorld())
    world->SetGamePaused(is_paused);
  // Simulated time stops with the game on every clock; a stepped one stands still anyway.
  getGlobalClock()->setPaused(is_paused);
}

void ASimModeBase::continueForTime(double) {
  throw std::domain_error("continueForTime is not implemented by SimMode");
}

void ASimModeBase::continueForFrames(uint32_t) {
  throw std::domain_error("continueForFrames is not implemented by SimMode");
}

void ASimModeBase::setWind(const Vec3f&) {
  throw std::domain_error("setWind not implemented by SimMode");
}

std::vector<VehicleSimInterface*> ASimModeBase::registeredAdapters() const {
  return api_provider_ ? api_provider_->getVehicleSimApis().values()
                       : std::vector<VehicleSimInterface*>();
}

void ASimModeBase::startRecording() {
  recording_.start(getSettings().recording_setting, registeredAdapters(), *getGlobalClock());
}

void ASimModeBase::stopRecording() {
  recording_.stop();
}

bool ASimModeBase::isRecording() const {
  return recording_.isRecording();
}

bool ASimModeBase::toggleRecording() {
  return recording_.toggle(getSettings().recording_setting, registeredAdapters(),
                           *getGlobalClock());
}

bool ASimModeBase::isVehicleTypeSupported(const std::string&) const {
  return false;
}

void ASimModeBase::getExistingVehiclePawns(std::vector<engine::AActor*>&) const {}

void ASimModeBase::registerPhysicsBody(SteppedObject*) {}

std::unique_ptr<ApiServerBase> ASimModeBase::makeApiServer() {
  return nullptr;
}

void ASimModeBase::launchApiServer() {
  if (!getSettings().enable_rpc) {
    UVonrBlueprintLib::LogMessage("API server is disabled in settings", "",
                                  LogDebugLevel::Informational, 60);
    return;
  }
  try {
    stopApiServer();
    api_server_ = makeApiServer();
    if (api_server_) {
      api_server_->start(false, spawned_actors_.size() + 4);
      // The one start-up line a client needs: where to connect.
      common_utils::Utils::logMessage("RPC server: listening on " + api_server_->address() +
                                          " port " + std::to_string(api_server_->port()),
                                      0);
    }
  } catch (const std::exception& error) {
    api_server_.reset();
    const auto* system_error = dynamic_cast<const std::system_error*>(&error);
    const std::string& address = getSettings().api_server_address;
    const std::string where = (address.empty() ? std::string(kDefaultRpcAddress) : address) +
                              " port " + std::to_string(getSettings().api_port);
    const std::string reason =
        system_error != nullptr ? system_error->code().message() : error.what();
    UVonrBlueprintLib::LogMessage("Cannot start RpcLib Server",
                                  " on " + where + " (" + reason +
                                      "); choose another port with \"ApiServerPort\" in the " +
                                      "settings",
                                  LogDebugLevel::Failure, 60);
    // The on-screen board is easy to miss headless; a process left without a server says so
    // where errors go.
    common_utils::Utils::logMessage("RPC server: cannot serve on " + where + ": " + reason +
                                        "; the simulation goes on without RPC",
                                    -2);
  }
}

void ASimModeBase::endAutopilotWaits() {
  for (const auto& adapter : vehicle_adapters_) {
    if (VehicleApiBase* api = vehicleApiFor(adapter.get()))
      api->endAutopilotWaits();
  }
}

void ASimModeBase::stopApiServer() {
  if (!api_server_)
    return;
  // Its workers may wait for a run's end or for a vehicle step that waits for its autopilot;
  // neither comes once play ends. Ended first, those callers get their error replies before the
  // sessions close, and the workers can be joined.
  endContinueWaits();
  endAutopilotWaits();
  api_server_->stop();
  api_server_.reset();
}

QALT_IMPLEMENT_CLASS(ASimModeBase, "SimModeBase", "Vonrel", [](::engine::UClass& c) {
  using engine::EPropertyAccess;
  using engine::PropertySpecifier;
  using S = ASimModeBase;
  constexpr uint32_t kEditable =
      PropertySpecifier::EditAnywhere | PropertySpecifier::BlueprintReadWrite;
  c.AddProperty(engine::MakeDelegateProperty(
      "OnLevelLoaded", "LevelLoaded", &S::OnLevelLoaded, EPropertyAccess::Public,
      PropertySpecifier::BlueprintAssignable | PropertySpecifier::BlueprintCallable));
  c.AddProperty(engine::MakeProperty("CameraDirector", &S::CameraDirector, EPropertyAccess::Public,
                                     kEditable));
  c.AddProperty(
      engine::MakeProperty("EnableReport", &S::EnableReport, EPropertyAccess::Public, kEditable));
  // References the engine sees and nothing else. External cameras are made of the vehicle
  // camera class, so both class properties name the one member.
  const auto add = [&c](std::string name, auto member, EPropertyAccess access) {
    c.AddProperty(engine::MakeProperty(std::move(name), member, access, PropertySpecifier::None));
  };
  add("pip_camera_class", &S::pip_camera_class_, EPropertyAccess::Protected);
  add("collision_display_template", &S::collision_display_template, EPropertyAccess::Protected);
  add("external_camera_class_", &S::pip_camera_class_, EPropertyAccess::Private);
  add("camera_director_class_", &S::camera_director_class_, EPropertyAccess::Private);
  add("sky_sphere_class_", &S::sky_sphere_class_, EPropertyAccess::Private);
  add("loading_screen_widget_", &S::loading_screen_widget_, EPropertyAccess::Private);
  c.AddProperty(engine::MakeProperty<engine::AActor>(
      "sky_sphere_", &S::sky_sphere_, EPropertyAccess::Private, PropertySpecifier::None));
  add("sun_", &S::sun_, EPropertyAccess::Private);
  add("spawned_actors_", &S::spawned_actors_, EPropertyAccess::Private);

  c.AddFunction(
      engine::MakeStaticFunction("getSimMode", &S::getSimMode, {}, engine::FunctionFlag::Pure));
  c.AddFunction(engine::MakeFunction("reset", &S::reset, {}, engine::FunctionFlag::Virtual));
  c.AddFunction(
      engine::MakeFunction("toggleLoadingScreen", &S::toggleLoadingScreen, {"is_visible"}));
  c.AddFunction(engine::MakeFunction("toggleRecording", &S::toggleRecording));
})

}  // namespace qalt
