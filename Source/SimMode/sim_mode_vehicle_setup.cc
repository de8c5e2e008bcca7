// The sim mode's vehicles: finding or spawning their pawns, wrapping each in its adapter and
// registering it, the default vehicle, and vehicles added while playing.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/log_messages.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/string_utils.h"
#include "engine/assets/data_assets.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/scene_component.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"

namespace qalt {

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

// The settings' position when they give all three of its components; otherwise the NED origin's,
// with a warning when they give only some, since the ones given would have placed the vehicle.
engine::FTransform vehicleStartTransform(const GlobalNedTransform& ned,
                                         const VehicleSettings& vehicle) {
  // The NED origin supplies whatever the settings do not: the location as a whole, but each angle
  // by itself.
  const engine::FTransform& origin = ned.getGlobalTransform();
  engine::FVector location = origin.GetLocation();
  std::string missing;
  int missing_count = 0;
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isnan(vehicle.position[axis]))
      continue;
    // Builds the list for the warning: a position with only X set gives "Y" or "Z".
    missing += std::string(missing.empty() ? "\"" : " or \"") + "XYZ"[axis] + "\"";
    ++missing_count;
  }
  if (missing_count == 0) {
    location = ned.fromGlobalNed(vehicle.position);
  } else if (missing_count < 3) {
    common_utils::Utils::logMessage(
        "Vehicle \"" + vehicle.vehicle_name + "\" starts at the NED origin: its position has no " +
            missing + "; give all of \"X\", \"Y\" and \"Z\" to place it",
        -1);
  }
  // Unlike the position, the angles are taken one by one: settings with only a yaw of 90 keep the
  // origin's pitch and roll.
  engine::FRotator rotation = origin.Rotator();
  if (!std::isnan(vehicle.rotation.yaw))
    rotation.Yaw = vehicle.rotation.yaw;
  if (!std::isnan(vehicle.rotation.pitch))
    rotation.Pitch = vehicle.rotation.pitch;
  if (!std::isnan(vehicle.rotation.roll))
    rotation.Roll = vehicle.rotation.roll;
  return engine::FTransform(rotation, location);
}

}  // namespace

std::string ASimModeBase::pawnPathKey(const VehicleSettings&) const {
  return std::string();
}

PawnEvents* ASimModeBase::pawnEventsOf(engine::APawn*) const {
  return nullptr;
}

NamedObjectMap<APIPCamera> ASimModeBase::pawnCamerasOf(engine::APawn*) const {
  return NamedObjectMap<APIPCamera>();
}

void ASimModeBase::initializePawn(engine::APawn*) {}

// With this result setUpVehicle registers nothing and its callers leave the vehicle out, so a mode
// with vehicles has to supply its own adapter.
std::unique_ptr<PawnSimAdapter> ASimModeBase::makePawnSimAdapter(const PawnSimAdapterParams&) {
  return nullptr;
}

// setUpVehicle hands the result to the registry without a check, so code that reads an API back
// has to allow for null.
VehicleApiBase* ASimModeBase::vehicleApiFor(PawnSimAdapter*) const {
  return nullptr;
}

// Never returns null: a vehicle type with no pawn path and a pawn that cannot be spawned both end
// in an exception, so callers use the result unchecked.
engine::APawn* ASimModeBase::spawnVehiclePawn(const VehicleSettings& vehicle) {
  const PawnPathMap& pawn_paths = getSettings().pawn_paths;
  auto path = pawn_paths.find(pawnPathKey(vehicle));
  if (path == pawn_paths.end())
    throw std::out_of_range("invalid map<K, T> key");
  engine::UClass* pawn_class = UVonrBlueprintLib::loadClassChecked(path->second.pawn_bp);
  engine::FActorSpawnParameters params;
  // The pawn's name carries the vehicle's name: setUpVehicle reads it back with GetName and
  // registers the vehicle under it.
  params.Name = vehicle.vehicle_name;
  params.SpawnCollisionHandlingOverride =
      engine::ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButAlwaysSpawn;
  engine::AActor* actor = GetWorld()->SpawnActor(
      pawn_class, vehicleStartTransform(*global_ned_transform_, vehicle), params);
  auto* pawn = engine::Cast<engine::APawn>(actor);
  if (pawn == nullptr) {
    // A name already taken, or a class that makes no pawn: no vehicle rather than a null one.
    if (actor != nullptr)
      actor->Destroy();
    throw std::runtime_error("Cannot spawn the pawn of vehicle \"" + vehicle.vehicle_name +
                             "\" from " + path->second.pawn_bp);
  }
  // Only pawns spawned here are recorded; those placed in the level are not.
  spawned_actors_.push_back(pawn);
  return pawn;
}

// The registry gets raw pointers and the caller gets the ownership, so the caller must keep the
// adapter alive for as long as it is registered.
std::unique_ptr<PawnSimAdapter> ASimModeBase::setUpVehicle(engine::APawn* pawn) {
  // Comes before the pawn's events and cameras are collected, so that what it prepares can be
  // picked up below.
  initializePawn(pawn);
  const engine::USceneComponent* root = pawn->GetRootComponent();
  const engine::FVector location = root ? root->GetComponentLocation() : engine::FVector();
  PawnSimAdapterParams params;
  params.pawn = pawn;
  params.global_transform = global_ned_transform_.get();
  params.pawn_events = pawnEventsOf(pawn);
  params.cameras = pawnCamerasOf(pawn);
  params.pip_camera_class = pip_camera_class_;
  params.collision_display_template = collision_display_template;
  // Taken from where the pawn really stands, which may differ from the settings if the spawn moved
  // it clear of an overlap. World location becomes local NED, then a geographic point relative to
  // the origin.
  params.home_geo_point =
      nedToGeoPoint(global_ned_transform_->toLocalNed(location), getSettings().origin_geopoint);
  params.vehicle_name = pawn->GetName();
  std::unique_ptr<PawnSimAdapter> adapter = makePawnSimAdapter(params);
  if (adapter) {
    api_provider_->insertVehicleApi(params.vehicle_name, vehicleApiFor(adapter.get()));
    api_provider_->insertVehicleSimApi(params.vehicle_name, adapter.get());
    // Lists cached against the registry count, such as the one of debugDrawnVehicles, would
    // otherwise go on without this vehicle.
    noteRegistryChange();
  }
  return adapter;
}

// The order matters: the director must exist before it is initialized, and the adapters must be
// stored before the director looks up the default vehicle's cameras.
void ASimModeBase::setUpVehiclesAndCamera() {
  setUpCameraDirector();
  std::vector<engine::AActor*> placed;
  getExistingVehiclePawns(placed);
  std::vector<engine::APawn*> pawns;
  for (engine::AActor* actor : placed) {
    if (auto* pawn = engine::Cast<engine::APawn>(actor))
      pawns.push_back(pawn);
  }
  engine::APawn* view_pawn = nullptr;
  // Vehicles from the settings are spawned only into a level that has no vehicle pawns of its own.
  // With placed pawns, the first one is the view pawn.
  if (pawns.empty()) {
    for (const auto& entry : getSettings().vehicles) {
      const VehicleSettings& vehicle = *entry.second;
      if (!vehicle.auto_create || !isVehicleTypeSupported(vehicle.vehicle_type))
        continue;
      engine::APawn* pawn = spawnVehiclePawn(vehicle);
      pawns.push_back(pawn);
      // If several vehicles are marked, the last one spawned wins.
      if (vehicle.is_fpv_vehicle)
        view_pawn = pawn;
    }
  } else {
    view_pawn = pawns.front();
  }

  PawnSimAdapter* default_adapter = nullptr;
  for (engine::APawn* pawn : pawns) {
    std::unique_ptr<PawnSimAdapter> adapter = setUpVehicle(pawn);
    if (!adapter)
      continue;
    const std::string name = adapter->getVehicleName();
    // The first named vehicle becomes the default for want of another, and the view pawn takes
    // over when its turn comes. With A then B, and B the view pawn, A is the default until B is
    // set up; with A the view pawn, B changes nothing.
    if ((pawn == view_pawn || !api_provider_->hasDefaultVehicle()) && !name.empty()) {
      // Registers the same API and adapter a second time under the default's key. Both entries are
      // borrowed pointers to one vehicle.
      api_provider_->insertVehicleApi("", api_provider_->getVehicleApi(name));
      api_provider_->insertVehicleSimApi("", api_provider_->getVehicleSimApi(name));
      noteRegistryChange();
      // Stays valid after the move below, which hands over the ownership but leaves the adapter
      // where it is.
      default_adapter = adapter.get();
    }
    vehicle_adapters_.push_back(std::move(adapter));
  }

  setUpExternalCameras();
  if (default_adapter) {
    if (engine::APlayerController* controller = GetWorld()->GetFirstPlayerController()) {
      // The controller lets go of its current pawn before it takes the default vehicle's.
      controller->UnPossess();
      controller->Possess(default_adapter->getPawn());
    }
  }
  initializeCameraDirector(default_adapter ? default_adapter->getPawn() : nullptr);

  for (VehicleApiBase* api : api_provider_->getVehicleApis().values()) {
    std::string message;
    // Not being ready is only reported. The vehicle stays registered, and the check fills the
    // message with its reason, if it has one.
    if (api == nullptr || api->isReadyToFly(message))
      continue;
    UVonrBlueprintLib::LogMessage("Vehicle was not initialized", "", LogDebugLevel::Failure, 60);
    if (!message.empty())
      UVonrBlueprintLib::LogMessage(message, "", LogDebugLevel::Failure, 60);
    UVonrBlueprintLib::LogMessage("Tip: check connection info in settings.json", "",
                                  LogDebugLevel::Informational, 60);
  }
}

// A bad name or a failed spawn throws, while a full simulation, an unsupported type or a missing
// adapter returns false. The name, count and type are checked before the settings are touched.
bool ASimModeBase::addVehicle(const std::string& vehicle_name, const std::string& vehicle_type,
                              const Pose3D& pose, const std::string& pawn_path) {
  // The name is the vehicle's key in the registry and the settings: an empty one would take the
  // pawn's generated name, and a used one would replace the settings a live vehicle reads.
  if (vehicle_name.empty()) {
    throw std::invalid_argument("Cannot add a vehicle with an empty name");
  }
  if (api_provider_->getVehicleSimApi(vehicle_name) != nullptr) {
    throw std::invalid_argument("Cannot add vehicle \"" + vehicle_name +
                                "\": a vehicle of that name exists already");
  }
  if (vehicle_adapters_.size() >= kMaxVehicles) {
    common_utils::Utils::logMessage(
        "Cannot add a vehicle: the simulation has " + std::to_string(vehicle_adapters_.size()) +
            " vehicles, the most it runs (what its physics can step in real time)",
        -1);
    return false;
  }
  // The lower-case form is what gets checked and stored, so the caller's capitals do not matter;
  // the message shows the type as it was given.
  const std::string type = common_utils::Utils::toLowerCopy(vehicle_type);
  if (!isVehicleTypeSupported(type)) {
    common_utils::Utils::logMessage(
        "Vehicle type " + vehicle_type + " is not supported in this game mode", -1);
    return false;
  }
  // An autopilot vehicle needs its connection record, even with every value at its default.
  std::unique_ptr<VehicleSettings> vehicle = isAutopilotVehicleType(type)
                                                 ? std::make_unique<MavLinkVehicleSettings>()
                                                 : std::make_unique<VehicleSettings>();
  vehicle->vehicle_name = vehicle_name;
  vehicle->vehicle_type = type;
  vehicle->position = pose.position;
  float pitch = 0, roll = 0, yaw = 0;
  // The angles come out in radians as pitch, roll, yaw, but Rotation takes degrees as yaw, pitch,
  // roll. A yaw of 1.5708 is stored as about 90.
  toEulerAngles(pose.orientation, pitch, roll, yaw);
  vehicle->rotation = Rotation(static_cast<float>(yaw * kRadiansToDegrees),
                               static_cast<float>(pitch * kRadiansToDegrees),
                               static_cast<float>(roll * kRadiansToDegrees));
  vehicle->pawn_path = pawn_path;
  SimulatorSettings& settings = getSettings();
  vehicle->sensors = settings.sensor_defaults;
  // The lookup creates an empty entry for a new name, so a null previous means there were no
  // settings before. A name can have settings without a live vehicle, for example when auto_create
  // is off.
  std::unique_ptr<VehicleSettings>& entry = settings.vehicles[vehicle_name];
  std::unique_ptr<VehicleSettings> previous = std::move(entry);
  // Stored before the spawn and setup, because a vehicle reads its settings from this map.
  entry = std::move(vehicle);

  engine::APawn* pawn = nullptr;
  try {
    pawn = spawnVehiclePawn(*entry);
  } catch (...) {
    // No vehicle came of it: the settings are as they were.
    if (previous) {
      entry = std::move(previous);
    } else {
      // This ends the life of what entry refers to, so nothing may use it between here and the
      // rethrow.
      settings.vehicles.erase(vehicle_name);
    }
    // Passes the original exception on, so the caller learns why the spawn failed.
    throw;
  }
  std::unique_ptr<PawnSimAdapter> adapter = setUpVehicle(pawn);
  if (!adapter)
    return false;
  // A vehicle added during play joins the physics here; setUpVehiclesAndCamera makes no such call
  // for its own. It has to precede the move, after which the local adapter is null.
  registerPhysicsBody(adapter.get());
  vehicle_adapters_.push_back(std::move(adapter));
  return true;
}

}  // namespace qalt
