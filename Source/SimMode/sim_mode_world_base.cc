#include "Source/SimMode/sim_mode_world_base.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Source/game_thread_dispatch.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"

namespace qalt {

ASimModeWorldBase::ASimModeWorldBase() = default;

// The world's thread steps the vehicles: it goes before them.
ASimModeWorldBase::~ASimModeWorldBase() {
  physics_world_.reset();
}

void ASimModeWorldBase::Tick(float delta_seconds) {
  if (physics_world_) {
    // The switch takes the world's lock itself.
    if (EnableReport != report_enabled_) {
      physics_world_->enableStateReport(EnableReport);
      report_enabled_ = EnableReport;
    }
    if (stepped_run_) {
      std::unique_lock<std::mutex> lock(physics_world_->getMutex(), std::defer_lock);
      if (lockForFrame(lock, lockStepVehicles()))
        physics_world_->updateStateReport();
    } else {
      showPhysicsState(delta_seconds);
    }
  }
  ASimModeBase::Tick(delta_seconds);
}

void ASimModeWorldBase::showPhysicsState(float delta_seconds) {
  std::unique_lock<std::mutex> lock(physics_world_->getMutex(), std::defer_lock);
  if (lockForFrame(lock, lockStepVehicles())) {
    physics_world_->updateStateReport();
    const std::vector<std::unique_ptr<PawnSimAdapter>>& adapters = getVehicleAdapters();
    const size_t count = adapters.size();
    for (size_t i = 0; i < count; ++i) {
      // What the next adapters' copies read is asked for ahead, a step of its chain of
      // pointers a call: each would be a wait for memory at many vehicles a frame.
      if (i + 4 < count)
        __builtin_prefetch(adapters[i + 4].get());
      if (i + 3 < count)
        adapters[i + 3]->prefetchRenderedState(0);
      if (i + 2 < count)
        adapters[i + 2]->prefetchRenderedState(1);
      if (i + 1 < count)
        adapters[i + 1]->prefetchRenderedState(2);
      adapters[i]->updateRenderedState(delta_seconds);
    }
    lock.unlock();
  }
  // The pawns' moves, likewise, each a wait for memory at every step of its chain (the pawn, its
  // root component, the collision scene's record of it) when asked for no sooner.
  const std::vector<std::unique_ptr<PawnSimAdapter>>& adapters = getVehicleAdapters();
  const size_t count = adapters.size();
  for (size_t i = 0; i < count; ++i) {
    constexpr int kLast = PawnSimAdapter::kLastRenderingPrefetchStage;
    for (int stage = 0; stage <= kLast; ++stage) {
      if (i + kLast + 1 - stage < count)
        adapters[i + kLast + 1 - stage]->prefetchRendering(stage);
    }
    adapters[i]->updateRendering(delta_seconds);
  }
}

std::vector<VehicleApiBase*> ASimModeWorldBase::findLockStepVehicles() const {
  std::vector<VehicleApiBase*> lock_step_vehicles;
  for (const auto& adapter : getVehicleAdapters()) {
    VehicleApiBase* api = vehicleApiFor(adapter.get());
    if (api != nullptr && api->stepsWaitForAutopilot())
      lock_step_vehicles.push_back(api);
  }
  return lock_step_vehicles;
}

const std::vector<VehicleApiBase*>& ASimModeWorldBase::lockStepVehicles() {
  // A vehicle's API is made with its adapter, which joins the registry as it joins the list.
  if (lock_step_as_of_ != registryChanges() ||
      lock_step_vehicle_count_ != getVehicleAdapters().size()) {
    lock_step_vehicles_ = findLockStepVehicles();
    lock_step_as_of_ = registryChanges();
    lock_step_vehicle_count_ = getVehicleAdapters().size();
  }
  return lock_step_vehicles_;
}

bool ASimModeWorldBase::lockForFrame(std::unique_lock<std::mutex>& lock,
                                     const std::vector<VehicleApiBase*>& lock_step_vehicles) const {
  if (lock_step_vehicles.empty()) {
    lock.lock();
    return true;
  }
  // The step holds the lock while it waits, and a wait that began after a look would leave a
  // blocking lock waiting with it: the lock is tried until the step ends or is seen waiting.
  while (!lock.try_lock()) {
    for (VehicleApiBase* api : lock_step_vehicles) {
      if (api->isWaitingForAutopilot())
        return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void ASimModeWorldBase::EndPlay(engine::EEndPlayReason::Type reason) {
  // Nothing may reach the vehicles once they go. A vehicle step waiting for its autopilot would
  // hold up the join of the world's thread, so those waits end first, with or without a server.
  // The world goes after the vehicles: an autopilot link's own thread pauses and resumes it
  // until its vehicle is gone.
  stopApiServer();
  endContinueWaits();
  endAutopilotWaits();
  if (physics_world_)
    physics_world_->stopAsyncUpdator();
  ASimModeBase::EndPlay(reason);
  physics_world_.reset();
  physics_engine_ = nullptr;
}

std::string ASimModeWorldBase::getDebugReport() {
  return physics_world_ ? physics_world_->getDebugReport() : std::string();
}

void ASimModeWorldBase::updateDebugReport(ReportCollector&) {}

void ASimModeWorldBase::reset() {
  dispatchToGameThread(
      [this] {
        if (physics_world_)
          physics_world_->reset();
      },
      true);
}

bool ASimModeWorldBase::isPaused() const {
  return physics_world_ ? physics_world_->isPaused() : ASimModeBase::isPaused();
}

void ASimModeWorldBase::pause(bool is_paused) {
  time_limit_.cancel();
  if (!physics_world_) {
    ASimModeBase::pause(is_paused);
    return;
  }
  if (is_paused) {
    physics_world_->pause(true);
    finishPause(nullptr);
  } else {
    // The clock first: a world still held for an autopilot's answer stops it again once it
    // wakes, so the wait does not count as simulated time.
    stepped_run_ = false;
    ASimModeBase::pause(false);
    physics_world_->pause(false);
    // A run being waited for is over: the world goes on.
    ++resumes_;
    physics_world_->wakePauseWaits();
  }
}

void ASimModeWorldBase::endContinueWaits() {
  continue_waits_ended_ = true;
  if (physics_world_) {
    physics_world_->wakePauseWaits();
    physics_world_->getStepGate()->wakeStepper();
  }
}

void ASimModeWorldBase::refuseOnceEnded(const char* operation) const {
  if (continue_waits_ended_)
    throw std::runtime_error(std::string(operation) +
                             ": the simulation is stopping; the run's end was not waited for");
}

uint64_t ASimModeWorldBase::stepsPerFrame() const {
  const float clock_speed = getSettings().clock_speed;
  // The clock step of the modes without physics, formed as they form it.
  const double frame_ns = static_cast<double>(clock_speed * 0.02f) * 1e9;
  double step_ns = static_cast<double>(physics_loop_period_) * clock_speed;
  if (const auto* stepped = dynamic_cast<const SteppableClock*>(getGlobalClock()))
    step_ns = static_cast<double>(stepped->stepNanos());
  if (!(step_ns > 0))
    return 1;
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(frame_ns / step_ns)));
}

void ASimModeWorldBase::continueForTime(double seconds) {
  if (!physics_world_)
    throw std::domain_error("continueForTime needs a physics world");
  refuseOnceEnded("continueForTime");
  const uint64_t pauses_before = physics_world_->pauseCount();
  const uint64_t resumes_before = resumes_.load();
  // Counted in simulated time from here; armed before the world runs again.
  time_limit_.start(seconds);
  if (physics_world_->isPaused()) {
    stepped_run_ = true;
    ASimModeBase::pause(false);
    physics_world_->pause(false);
  }
  runUntilPaused("continueForTime", pauses_before, resumes_before);
}

void ASimModeWorldBase::continueForFrames(uint32_t frames) {
  if (!physics_world_)
    throw std::domain_error("continueForFrames needs a physics world");
  refuseOnceEnded("continueForFrames");
  time_limit_.cancel();
  const uint64_t pauses_before = physics_world_->pauseCount();
  const uint64_t resumes_before = resumes_.load();
  if (physics_world_->isPaused()) {
    stepped_run_ = true;
    ASimModeBase::pause(false);
  }
  physics_world_->continueForFrames(frames, stepsPerFrame());
  runUntilPaused("continueForFrames", pauses_before, resumes_before);
}

void ASimModeWorldBase::runUntilPaused(const char* operation, uint64_t pauses_before,
                                       uint64_t resumes_before) {
  // The world's thread signals its pause; the caller holds no lock meanwhile.
  const bool paused = physics_world_->waitForPauseAfter(pauses_before, [&] {
    return continue_waits_ended_.load() || resumes_.load() != resumes_before;
  });
  refuseOnceEnded(operation);
  if (paused)
    finishPause(operation);
}

void ASimModeWorldBase::finishPause(const char* operation) {
  // The step that paused the world may still be moving its bodies; a step holds the world's lock
  // throughout, so taking it once lets the caller read the state the run ended with. A step
  // that waits for an autopilot that does not answer ends when it answers: the game pauses
  // meanwhile, showing the world as it last did.
  std::unique_lock<std::mutex> step_done(physics_world_->getMutex(), std::defer_lock);
  if (!lockForFrame(step_done, findLockStepVehicles())) {
    ASimModeBase::pause(true);
    return;
  }
  step_done.unlock();
  // The commands that step woke act on it before anyone reads, so what a client does next meets
  // them waiting for the next step.
  physics_world_->getStepGate()->waitUntilSettled([this] {
    return continue_waits_ended_.load();
  });
  if (operation != nullptr) {
    refuseOnceEnded(operation);
  } else if (continue_waits_ended_) {
    // Stopping: the game pauses, and nothing waits for the frames any more.
    ASimModeBase::pause(true);
    return;
  }
  // Once per pause, however many wait for it (a second showing would only repeat the first).
  const uint64_t pause = physics_world_->pauseCount();
  dispatchToGameThread([this, pause] {
    // A resume that came meanwhile keeps the game running. Paused first, so that nothing the
    // rest of this frame ticks moves a pawn from where the physics left it.
    if (!physics_world_->isPaused())
      return;
    ASimModeBase::pause(true);
    if (shown_pause_.load() != pause || stepped_run_) {
      stepped_run_ = false;
      showPhysicsState(0);
      shown_pause_ = pause;
    }
  });
}

void ASimModeWorldBase::setWind(const Vec3f& wind) {
  if (physics_engine_ == nullptr)
    throw std::domain_error("setWind needs a physics engine");
  std::lock_guard<std::mutex> lock(physics_world_->getMutex());
  physics_engine_->setWind(wind);
}

void ASimModeWorldBase::registerPhysicsBody(SteppedObject* vehicle) {
  vehicle->reset();
  if (physics_world_)
    physics_world_->addObject(vehicle);
}

QALT_IMPLEMENT_CLASS(ASimModeWorldBase, "SimModeWorldBase", "Vonrel", [](::engine::UClass&) {})

}  // namespace qalt
