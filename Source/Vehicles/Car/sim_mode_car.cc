#include "Source/Vehicles/Car/sim_mode_car.h"

#include "Source/SimMode/simulated_time_limit.h"
#include "Source/SimMode/time_dilation.h"
#include "Source/Vehicles/Car/car_pawn.h"
#include "Source/Vehicles/Car/car_pawn_sim_adapter.h"
#include "Source/game_thread_dispatch.h"
#include "Source/log_messages.h"
#include "corelib/foundation/clock_setup.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/rpc/car_rpc_lib_server.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"

namespace qalt {

namespace {

uint64_t frameNow() {
  return engine::UEngine::GetFrameCounter();
}

}  // namespace

void ASimModeCar::BeginPlay() {
  ASimModeBase::BeginPlay();
  pause_period_ = 0;
  pause_period_start_ = 0;
  pause(false);
}

void ASimModeCar::Tick(float delta_seconds) {
  ASimModeBase::Tick(delta_seconds);
  if (!isPaused())
    getGlobalClock()->stepBy(delta_seconds);
  const TimePointNs start = pause_period_start_.load();
  if (start != 0 &&
      pause_period_.load() <= static_cast<double>(getGlobalClock()->nowNanos() - start) * 1e-9) {
    if (!isPaused())
      ASimModeBase::pause(true);
    pause_period_start_ = 0;
  }
  // Counted from the start, so no count wraps past the engine's counter.
  if (pause_at_frame_.load() && frameNow() - frames_start_.load() >= frames_to_run_.load()) {
    if (!isPaused())
      ASimModeBase::pause(true);
    pause_at_frame_ = false;
  }
}

void ASimModeCar::EndPlay(engine::EEndPlayReason::Type reason) {
  // Nothing may reach the vehicles once they go.
  stopApiServer();
  ASimModeBase::EndPlay(reason);
}

void ASimModeCar::pause(bool is_paused) {
  if (is_paused) {
    pause_period_start_ = 0;
    pause_at_frame_ = false;
  }
  ASimModeBase::pause(is_paused);
}

void ASimModeCar::continueForTime(double seconds) {
  checkTimedRunSeconds(seconds);
  // Counted on the global clock, which already runs at the clock speed: a scalable one by
  // itself, a steppable one by the ticks' dilated frame time.
  pause_period_ = seconds;
  pause_period_start_ = getGlobalClock()->nowNanos();
  ASimModeBase::pause(false);
}

void ASimModeCar::continueForFrames(uint32_t frames) {
  frames_start_ = frameNow();
  frames_to_run_ = frames;
  pause_at_frame_ = true;
  ASimModeBase::pause(false);
}

bool ASimModeCar::isVehicleTypeSupported(const std::string& vehicle_type) const {
  return vehicle_type == kVehicleTypePhysXCar || vehicle_type == kVehicleTypeArduRover;
}

void ASimModeCar::getExistingVehiclePawns(std::vector<engine::AActor*>& pawns) const {
  if (const engine::UWorld* world = GetWorld()) {
    for (ACarPawn* pawn : world->GetActorsOfClass<ACarPawn>()) pawns.push_back(pawn);
  }
}

std::unique_ptr<ApiServerBase> ASimModeCar::makeApiServer() {
  const SimulatorSettings& settings = getSettings();
  return std::make_unique<CarRpcLibServer>(getApiProvider(), settings.api_server_address,
                                           static_cast<uint16_t>(settings.api_port));
}

std::shared_ptr<ClockBase> ASimModeCar::makeClock(const SimulatorSettings& settings) {
  std::shared_ptr<ClockBase> clock = createClock(settings.clock_type, settings.clock_speed);
  const float speed = settings.clock_speed;
  dispatchToGameThread(
      [this, speed] {
        setTimeDilationFromClockSpeed(this, speed);
      },
      true);
  logMessageText("Clock Speed: ", common_utils::Utils::formatString("%f", speed),
                 LogDebugLevel::Informational, 60);
  return clock;
}

std::string ASimModeCar::pawnPathKey(const VehicleSettings& vehicle) const {
  return vehicle.pawn_path.empty() ? "DefaultCar" : vehicle.pawn_path;
}

PawnEvents* ASimModeCar::pawnEventsOf(engine::APawn* pawn) const {
  auto* car = engine::Cast<ACarPawn>(pawn);
  return car ? &car->getPawnEvents() : nullptr;
}

NamedObjectMap<APIPCamera> ASimModeCar::pawnCamerasOf(engine::APawn* pawn) const {
  auto* car = engine::Cast<ACarPawn>(pawn);
  return car ? car->getCameras() : NamedObjectMap<APIPCamera>();
}

void ASimModeCar::initializePawn(engine::APawn* pawn) {
  if (auto* car = engine::Cast<ACarPawn>(pawn))
    car->initializeForBeginPlay(getSettings().engine_sound);
}

std::unique_ptr<PawnSimAdapter> ASimModeCar::makePawnSimAdapter(
    const PawnSimAdapterParams& params) {
  auto adapter = std::make_unique<CarPawnSimAdapter>(params);
  adapter->initialize();
  adapter->reset();
  return adapter;
}

VehicleApiBase* ASimModeCar::vehicleApiFor(PawnSimAdapter* adapter) const {
  return adapter ? adapter->getVehicleApi() : nullptr;
}

QALT_IMPLEMENT_CLASS(ASimModeCar, "SimModeCar", "Vonrel", [](::engine::UClass&) {})

}  // namespace qalt
