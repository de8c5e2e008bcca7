#include "Source/SimMode/sim_mode_world_base.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Source/game_thread_dispatch.h"
#include "engine/object/class.h"
#include "engine/runtime/engine.h"

namespace qalt {

namespace {

uint64_t frameNow() {
  return engine::UEngine::GetFrameCounter();
}

}  // namespace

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
    std::unique_lock<std::mutex> lock(physics_world_->getMutex(), std::defer_lock);
    if (lockForFrame(lock)) {
      physics_world_->updateStateReport();
      for (const auto& adapter : getVehicleAdapters()) adapter->updateRenderedState(delta_seconds);
      lock.unlock();
    }
    for (const auto& adapter : getVehicleAdapters()) adapter->updateRendering(delta_seconds);
  }
  ASimModeBase::Tick(delta_seconds);
}

bool ASimModeWorldBase::lockForFrame(std::unique_lock<std::mutex>& lock) const {
  std::vector<VehicleApiBase*> lock_step_vehicles;
  for (const auto& adapter : getVehicleAdapters()) {
    VehicleApiBase* api = vehicleApiFor(adapter.get());
    if (api != nullptr && api->stepsWaitForAutopilot())
      lock_step_vehicles.push_back(api);
  }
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
  if (physics_world_)
    physics_world_->pause(is_paused);
  ASimModeBase::pause(is_paused);
}

void ASimModeWorldBase::waitForStepUnderWay() {
  // The step that paused the world may still be moving its bodies; a step holds the world's lock
  // throughout, so taking it once lets the caller read the state the run ended with.
  std::lock_guard<std::mutex> step_done(physics_world_->getMutex());
}

void ASimModeWorldBase::endContinueWaits() {
  continue_waits_ended_ = true;
}

void ASimModeWorldBase::refuseOnceEnded(const char* operation) const {
  if (continue_waits_ended_)
    throw std::runtime_error(std::string(operation) +
                             ": the simulation is stopping; the run's end was not waited for");
}

template <typename Done>
void ASimModeWorldBase::waitUnlessEnded(const char* operation, Done done) const {
  // The world's thread and the game thread set what the caller waits for; it holds no lock.
  while (!done()) {
    refuseOnceEnded(operation);
    std::this_thread::yield();
  }
}

void ASimModeWorldBase::continueForTime(double seconds) {
  if (!physics_world_)
    throw std::domain_error("continueForTime needs a physics world");
  refuseOnceEnded("continueForTime");
  const uint64_t start_frame = frameNow();
  // Counted in simulated time from here; armed before the world runs again.
  time_limit_.start(seconds);
  if (physics_world_->isPaused()) {
    physics_world_->pause(false);
    ASimModeBase::pause(false);
  }
  waitUnlessEnded("continueForTime", [this] {
    return physics_world_->isPaused();
  });
  waitForStepUnderWay();
  waitUnlessEnded("continueForTime", [start_frame] {
    return frameNow() != start_frame;
  });
  ASimModeBase::pause(true);
}

void ASimModeWorldBase::continueForFrames(uint32_t frames) {
  if (!physics_world_)
    throw std::domain_error("continueForFrames needs a physics world");
  refuseOnceEnded("continueForFrames");
  time_limit_.cancel();
  if (physics_world_->isPaused()) {
    physics_world_->pause(false);
    ASimModeBase::pause(false);
  }
  physics_world_->continueForFrames(frames, frameNow());
  waitUnlessEnded("continueForFrames", [this] {
    physics_world_->setFrameNumber(frameNow());
    return physics_world_->isPaused();
  });
  waitForStepUnderWay();
  ASimModeBase::pause(true);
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
