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
#include "corelib/foundation/steppable_clock.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/rpc/car_rpc_lib_server.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/game_thread.h"

namespace qalt {

void ASimModeCar::BeginPlay() {
  ASimModeBase::BeginPlay();
  pause(false);
}

void ASimModeCar::Tick(float delta_seconds) {
  ASimModeBase::Tick(delta_seconds);
  // Ticking at all means the frame runs (paused frames tick none of this): its physics step and
  // the clock advance together.
  getGlobalClock()->stepBy(delta_seconds);
  std::lock_guard<std::mutex> lock(run_mutex_);
  switch (run_kind_) {
    case RunKind::kTimed:
      if (run_seconds_ <= static_cast<double>(getGlobalClock()->nowNanos() - run_start_) * 1e-9)
        endRun();
      break;
    case RunKind::kCounted:
      if (--run_frames_left_ == 0)
        endRun();
      break;
    case RunKind::kNone:
      break;
  }
}

void ASimModeCar::EndPlay(engine::EEndPlayReason::Type reason) {
  // Nothing may reach the vehicles once they go.
  stopApiServer();
  ASimModeBase::EndPlay(reason);
}

void ASimModeCar::setPaused(bool is_paused) {
  ASimModeBase::pause(is_paused);
}

void ASimModeCar::endRun() {
  // This frame still runs to its end: it is the run's last.
  run_kind_ = RunKind::kNone;
  if (engine::UWorld* world = GetWorld())
    world->SetFixedDeltaSeconds(0);
  setPaused(true);
  ++run_ends_;
  run_ended_.notify_all();
}

void ASimModeCar::pause(bool is_paused) {
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    if (run_kind_ != RunKind::kNone) {
      endRun();
    }
    setPaused(is_paused);
  }
  if (is_paused)
    waitForFrameEnd();
}

uint64_t ASimModeCar::beginRun(RunKind kind) {
  run_kind_ = kind;
  if (isPaused()) {
    // A stepped run: frames of exactly the clock's step, whatever their wall time (the step's
    // dilated seconds, formed as the clock formed it), so the same calls give the same frames.
    if (const auto* stepped = dynamic_cast<const SteppableClock*>(getGlobalClock()))
      if (engine::UWorld* world = GetWorld())
        world->SetFixedDeltaSeconds(static_cast<float>(stepped->stepNanos() * 1e-9));
  }
  setPaused(false);
  return run_ends_;
}

void ASimModeCar::continueForTime(double seconds) {
  checkTimedRunSeconds(seconds);
  refuseOnceEnded("continueForTime");
  uint64_t ends_before = 0;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    // Counted on the global clock, which runs at the clock speed: a scalable one by itself, a
    // steppable one by the ticks' dilated frame time.
    run_seconds_ = seconds;
    run_start_ = getGlobalClock()->nowNanos();
    ends_before = beginRun(RunKind::kTimed);
  }
  waitForRunEnd("continueForTime", ends_before);
}

void ASimModeCar::continueForFrames(uint32_t frames) {
  refuseOnceEnded("continueForFrames");
  if (frames == 0) {
    // Nothing to run: the world pauses where it is.
    pause(true);
    return;
  }
  uint64_t ends_before = 0;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    run_frames_left_ = frames;
    ends_before = beginRun(RunKind::kCounted);
  }
  waitForRunEnd("continueForFrames", ends_before);
}

void ASimModeCar::waitForRunEnd(const char* operation, uint64_t ends_before) {
  if (engine::IsInGameThread())
    return;  // the ticks that end the run are this thread's
  {
    std::unique_lock<std::mutex> lock(run_mutex_);
    run_ended_.wait(lock, [&] {
      return run_ends_ > ends_before || continue_waits_ended_.load();
    });
  }
  refuseOnceEnded(operation);
  waitForFrameEnd();
}

void ASimModeCar::waitForFrameEnd() const {
  // A game-thread task runs at the start of a frame: once it ran, the frame before has ended,
  // its physics, pawn ticks and drawing with it.
  if (!engine::IsInGameThread())
    dispatchToGameThread([] {});
}

void ASimModeCar::endContinueWaits() {
  continue_waits_ended_ = true;
  { std::lock_guard<std::mutex> lock(run_mutex_); }
  run_ended_.notify_all();
}

void ASimModeCar::refuseOnceEnded(const char* operation) const {
  if (continue_waits_ended_)
    throw std::runtime_error(std::string(operation) +
                             ": the simulation is stopping; the run's end was not waited for");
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
