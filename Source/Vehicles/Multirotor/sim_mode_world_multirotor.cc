/*
 * Runs multirotor vehicles in the simulator by filling in the hooks of the shared sim mode. The
 * base start makes the vehicles, taking pawns, cameras and adapters from these hooks, and
 * buildPhysicsWorld then gathers the finished adapters into one stepped world. The hooks share the
 * flying pawn class: each casts to it and treats other pawns as having nothing to offer, except
 * the adapter maker, which throws. physics_loop_period_ links the clock to the world, so makeClock
 * has to run before the world is built.
 */
#include "Source/Vehicles/Multirotor/sim_mode_world_multirotor.h"

#include <cmath>
#include <stdexcept>

#include "Source/Vehicles/Multirotor/flying_pawn.h"
#include "Source/Vehicles/Multirotor/multirotor_pawn_sim_adapter.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/log_messages.h"
#include "corelib/foundation/clock_setup.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/physics/physics_world_builder.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/object/class.h"

namespace qalt {

namespace {

constexpr char kDefaultPawnKey[] = "DefaultQuadrotor";

}  // namespace

ASimModeWorldMultiRotor::ASimModeWorldMultiRotor() = default;

ASimModeWorldMultiRotor::~ASimModeWorldMultiRotor() = default;

void ASimModeWorldMultiRotor::BeginPlay() {
  ASimModeWorldBase::BeginPlay();
  buildPhysicsWorld();
}

std::string ASimModeWorldMultiRotor::pawnPathKey(const VehicleSettings& vehicle) const {
  return vehicle.pawn_path.empty() ? kDefaultPawnKey : vehicle.pawn_path;
}

// The result points into the pawn itself, so it is good only while the pawn lives; null means the
// pawn is not a flying one.
PawnEvents* ASimModeWorldMultiRotor::pawnEventsOf(engine::APawn* pawn) const {
  auto* flying = engine::Cast<AFlyingPawn>(pawn);
  return flying ? &flying->getPawnEvents() : nullptr;
}

void ASimModeWorldMultiRotor::initializePawn(engine::APawn* pawn) {
  if (auto* flying = engine::Cast<AFlyingPawn>(pawn))
    flying->setUpPawnCameras();
}

NamedObjectMap<APIPCamera> ASimModeWorldMultiRotor::pawnCamerasOf(engine::APawn* pawn) const {
  auto* flying = engine::Cast<AFlyingPawn>(pawn);
  return flying ? flying->getCameras() : NamedObjectMap<APIPCamera>();
}

std::unique_ptr<PawnSimAdapter> ASimModeWorldMultiRotor::makePawnSimAdapter(
    const PawnSimAdapterParams& params) {
  // Checked before the pawn's actuator signal is taken by address below: a null pawn has no signal
  // to point at.
  auto* flying = engine::Cast<AFlyingPawn>(params.pawn);
  if (flying == nullptr)
    throw std::runtime_error("Vehicle \"" + params.vehicle_name + "\" has no flying pawn");
  auto adapter =
      std::make_unique<MultirotorPawnSimAdapter>(params, &flying->getPawnEvents().actuator);
  // Until this call the adapter has neither vehicle API nor physics body, and both vehicleApiFor
  // and the physics world rely on them.
  adapter->initialize();
  // The physics world resets it as it takes it in.
  return adapter;
}

VehicleApiBase* ASimModeWorldMultiRotor::vehicleApiFor(PawnSimAdapter* adapter) const {
  return adapter ? adapter->getVehicleApi() : nullptr;
}

void ASimModeWorldMultiRotor::buildPhysicsWorld() {
  // The physics thread sweeps the drones through the collision scene as it was last committed,
  // which the world does at the end of each frame; its first steps come before any frame.
  if (engine::UWorld* world = GetWorld())
    world->GetCollisionScene().Commit();
  // The time limit goes first: it sees the clock's step before any vehicle moves in it.
  std::vector<SteppedObject*> bodies{&time_limit_};
  // Raw pointers: the adapters stay owned by the base's list and must outlive the world that steps
  // them.
  for (const auto& adapter : getVehicleAdapters()) bodies.push_back(adapter.get());
  physics_engine_ = qalt::buildPhysicsWorld(
      physics_world_, bodies, physics_loop_period_, physicsEngineChoice(getSettings()),
      [](const std::string& message) {
        UVonrBlueprintLib::LogMessage(message, "", LogDebugLevel::Failure, 60);
      });
  // The time limit is a member of the very world it needs, so it can be given the pointer only
  // once that world exists.
  time_limit_.setWorld(physics_world_.get());
}

// A type accepted here also needs a registered maker, or the adapter's initialize throws.
bool ASimModeWorldMultiRotor::isVehicleTypeSupported(const std::string& vehicle_type) const {
  return vehicle_type == kVehicleTypeSimpleFlight || vehicle_type == kVehicleTypePX4 ||
         vehicle_type == kVehicleTypeArduCopter || vehicle_type == kVehicleTypeArduCopterSolo;
}

void ASimModeWorldMultiRotor::getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const {
  // Appends to the caller's list and leaves it as it was when there is no world.
  if (const engine::UWorld* world = GetWorld()) {
    for (AFlyingPawn* pawn : world->GetActorsOfClass<AFlyingPawn>()) pawns.push_back(pawn);
  }
}

std::unique_ptr<ApiServerBase> ASimModeWorldMultiRotor::makeApiServer() {
  const SimulatorSettings& settings = getSettings();
  return std::make_unique<MultirotorRpcLibServer>(getApiProvider(), settings.api_server_address,
                                                  static_cast<uint16_t>(settings.api_port));
}

std::shared_ptr<ClockBase> ASimModeWorldMultiRotor::makeClock(const SimulatorSettings& settings) {
  int64_t period_ns = static_cast<int64_t>(physics_loop_period_);
  std::shared_ptr<ClockBase> clock =
      createMultirotorClock(settings.clock_type, settings.clock_speed, period_ns);
  // createMultirotorClock may change the period it is handed, so the result is stored back for
  // buildPhysicsWorld; without this the world would step at a period the clock does not share.
  physics_loop_period_ = static_cast<uint64_t>(period_ns);
  return clock;
}

QALT_IMPLEMENT_CLASS(ASimModeWorldMultiRotor, "SimModeWorldMultiRotor", "Vonrel",
                     [](::engine::UClass&) {})

}  // namespace qalt
