#include "Source/Vehicles/Multirotor/sim_mode_world_multirotor.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "Source/Vehicles/Multirotor/flying_pawn.h"
#include "Source/Vehicles/Multirotor/multirotor_pawn_sim_adapter.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/game_thread_dispatch.h"
#include "Source/log_messages.h"
#include "corelib/foundation/clock_setup.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/physics/physics_world_builder.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"

namespace qalt {

namespace {

constexpr char kDefaultPawnKey[] = "DefaultQuadrotor";

uint32_t frameNow() {
  return static_cast<uint32_t>(engine::UEngine::GetFrameCounter());
}

// The world's thread and the game thread set what the caller waits for; it holds no lock.
template <typename Done>
void spinUntil(Done done) {
  while (!done()) std::this_thread::yield();
}

}  // namespace

ASimModeWorldMultiRotor::ASimModeWorldMultiRotor() = default;

// The world's thread steps the vehicles: it goes before them.
ASimModeWorldMultiRotor::~ASimModeWorldMultiRotor() {
  physics_world_.reset();
}

void ASimModeWorldMultiRotor::BeginPlay() {
  ASimModeBase::BeginPlay();
  buildPhysicsWorld();
}

std::string ASimModeWorldMultiRotor::pawnPathKey(const VehicleSettings& vehicle) const {
  return vehicle.pawn_path.empty() ? kDefaultPawnKey : vehicle.pawn_path;
}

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
  auto* flying = engine::Cast<AFlyingPawn>(params.pawn);
  if (flying == nullptr)
    throw std::runtime_error("Vehicle \"" + params.vehicle_name + "\" has no flying pawn");
  auto adapter =
      std::make_unique<MultirotorPawnSimAdapter>(params, &flying->getPawnEvents().actuator);
  adapter->initialize();
  // The physics world resets it as it takes it in.
  return adapter;
}

VehicleApiBase* ASimModeWorldMultiRotor::vehicleApiFor(PawnSimAdapter* adapter) const {
  return adapter ? adapter->getVehicleApi() : nullptr;
}

void ASimModeWorldMultiRotor::buildPhysicsWorld() {
  // The time limit goes first: it sees the clock's step before any vehicle moves in it.
  std::vector<SteppedObject*> bodies{&time_limit_};
  for (const auto& adapter : getVehicleAdapters()) bodies.push_back(adapter.get());
  physics_engine_ = qalt::buildPhysicsWorld(
      physics_world_, bodies, physics_loop_period_, physicsEngineChoice(getSettings()),
      [](const std::string& message) {
        UVonrBlueprintLib::LogMessage(message, "", LogDebugLevel::Failure, 60);
      });
  time_limit_.setWorld(physics_world_.get());
}

void ASimModeWorldMultiRotor::Tick(float delta_seconds) {
  if (physics_world_) {
    // The switch takes the world's lock itself.
    if (EnableReport != report_enabled_) {
      physics_world_->enableStateReport(EnableReport);
      report_enabled_ = EnableReport;
    }
    {
      std::lock_guard<std::mutex> lock(physics_world_->getMutex());
      physics_world_->updateStateReport();
      for (const auto& adapter : getVehicleAdapters()) adapter->updateRenderedState(delta_seconds);
    }
    for (const auto& adapter : getVehicleAdapters()) adapter->updateRendering(delta_seconds);
  }
  ASimModeBase::Tick(delta_seconds);
}

void ASimModeWorldMultiRotor::EndPlay(engine::EEndPlayReason::Type reason) {
  // Nothing may reach the vehicles once they go; the world stops stepping them first, but goes
  // after them: an autopilot link's own thread pauses and resumes the world until its vehicle
  // is gone.
  stopApiServer();
  if (physics_world_)
    physics_world_->stopAsyncUpdator();
  ASimModeBase::EndPlay(reason);
  physics_world_.reset();
  physics_engine_ = nullptr;
}

std::string ASimModeWorldMultiRotor::getDebugReport() {
  return physics_world_ ? physics_world_->getDebugReport() : std::string();
}

void ASimModeWorldMultiRotor::reset() {
  dispatchToGameThread(
      [this] {
        if (physics_world_)
          physics_world_->reset();
      },
      true);
}

bool ASimModeWorldMultiRotor::isPaused() const {
  return physics_world_ ? physics_world_->isPaused() : ASimModeBase::isPaused();
}

void ASimModeWorldMultiRotor::pause(bool is_paused) {
  time_limit_.cancel();
  if (physics_world_)
    physics_world_->pause(is_paused);
  ASimModeBase::pause(is_paused);
}

void ASimModeWorldMultiRotor::continueForTime(double seconds) {
  if (!physics_world_)
    throw std::domain_error("continueForTime needs a physics world");
  const uint32_t start_frame = frameNow();
  // Counted in simulated time from here; armed before the world runs again.
  time_limit_.start(seconds);
  if (physics_world_->isPaused()) {
    physics_world_->pause(false);
    ASimModeBase::pause(false);
  }
  spinUntil([this] {
    return physics_world_->isPaused();
  });
  spinUntil([start_frame] {
    return frameNow() != start_frame;
  });
  ASimModeBase::pause(true);
}

void ASimModeWorldMultiRotor::continueForFrames(uint32_t frames) {
  if (!physics_world_)
    throw std::domain_error("continueForFrames needs a physics world");
  time_limit_.cancel();
  if (physics_world_->isPaused()) {
    physics_world_->pause(false);
    ASimModeBase::pause(false);
  }
  physics_world_->continueForFrames(frames, frameNow());
  spinUntil([this] {
    physics_world_->setFrameNumber(frameNow());
    return physics_world_->isPaused();
  });
  ASimModeBase::pause(true);
}

void ASimModeWorldMultiRotor::setWind(const Vec3f& wind) {
  if (physics_engine_ == nullptr)
    throw std::domain_error("setWind needs a physics engine");
  std::lock_guard<std::mutex> lock(physics_world_->getMutex());
  physics_engine_->setWind(wind);
}

bool ASimModeWorldMultiRotor::isVehicleTypeSupported(const std::string& vehicle_type) const {
  return vehicle_type == kVehicleTypeSimpleFlight || vehicle_type == kVehicleTypePX4 ||
         vehicle_type == kVehicleTypeArduCopter || vehicle_type == kVehicleTypeArduCopterSolo;
}

void ASimModeWorldMultiRotor::getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const {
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
  physics_loop_period_ = static_cast<uint64_t>(period_ns);
  return clock;
}

void ASimModeWorldMultiRotor::attachToPhysicsWorld(SteppedObject* vehicle) {
  vehicle->reset();
  if (!physics_world_)
    return;
  std::lock_guard<std::mutex> lock(physics_world_->getMutex());
  physics_world_->addObject(vehicle);
}

QALT_IMPLEMENT_CLASS(ASimModeWorldMultiRotor, "SimModeWorldMultiRotor", "Vonrel",
                     [](::engine::UClass&) {})

}  // namespace qalt
