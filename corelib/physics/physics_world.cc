#include "corelib/physics/physics_world.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/report_writer.h"

namespace qalt {

namespace {
constexpr int kReportPrecision = 3;
constexpr float kReportsPerSecond = 3;
}  // namespace

// ---------------------------------------------------------------- members

PhysicsWorldMembers::PhysicsWorldMembers(std::unique_ptr<PhysicsEngine> engine)
    : engine_(std::move(engine)) {
  setName("World");
  if (engine_) {
    engine_->setParent(this);
  }
}

PhysicsWorldMembers::~PhysicsWorldMembers() {
  runner_.stop();
}

void PhysicsWorldMembers::update() {
  SteppedFailureList failures;
  updateMembers(failures);
  failures.rethrow();
}

void PhysicsWorldMembers::updateMembers(SteppedFailureList& failures) {
  getClock()->step();
  SteppedObject::update();
  for (SteppedObject* member : getMembers()) {
    failures.run(member, [member] {
      member->update();
    });
  }
  if (engine_) {
    failures.run(engine_.get(), [this] {
      engine_->update();
    });
  }
}

void PhysicsWorldMembers::doReset() {
  SteppedGroup<SteppedObject>::doReset();
  if (engine_) {
    engine_->reset();
  }
}

void PhysicsWorldMembers::writeReport(ReportWriter& writer) {
  const double average_remaining = runner_.getAverageRemaining();
  writer.writeValue("Sleep", average_remaining != 0 ? 1 / average_remaining
                                                    : std::numeric_limits<double>::infinity());
  if (engine_) {
    engine_->writeReport(writer);
  }
  SteppedGroup<SteppedObject>::writeReport(writer);
}

void PhysicsWorldMembers::clear() {
  if (engine_) {
    engine_->clear();
  }
  SteppedGroup<SteppedObject>::clear();
}

void PhysicsWorldMembers::insert(SteppedObject* object) {
  if (engine_) {
    if (RigidBody* body = object->asRigidBody()) {
      engine_->insert(body);
    }
  }
  SteppedGroup<SteppedObject>::insert(object);
}

void PhysicsWorldMembers::erase(SteppedObject* object) {
  if (engine_) {
    if (RigidBody* body = object->asRigidBody()) {
      engine_->erase(body);
    }
  }
  SteppedGroup<SteppedObject>::erase(object);
}

// ---------------------------------------------------------------- world

PhysicsWorld::PhysicsWorld(std::unique_ptr<PhysicsEngine> engine,
                           const std::vector<SteppedObject*>& objects, uint64_t update_period_ns,
                           bool state_report, bool start_thread)
    : report_collector_(false, kReportPrecision, false),
      members_(std::move(engine)),
      update_period_ns_(update_period_ns) {
  setName("PhysicsWorld");
  enableStateReport(state_report);
  members_.insert(&report_collector_);
  for (SteppedObject* object : objects) {
    members_.insert(object);
  }
  members_.reset();
  if (start_thread) {
    startAsyncUpdator();
  }
}

PhysicsWorld::~PhysicsWorld() {
  stopAsyncUpdator();
}

void PhysicsWorld::reset() {
  std::lock_guard<std::mutex> guard(getMutex());
  takeArrivals();
  members_.reset();
}

void PhysicsWorld::addObject(SteppedObject* object) {
  std::lock_guard<std::mutex> guard(arrivals_mutex_);
  arrivals_.push_back(object);
  has_arrivals_.store(true, std::memory_order_release);
}

void PhysicsWorld::takeArrivals() {
  if (!has_arrivals_.load(std::memory_order_acquire)) {
    return;
  }
  std::vector<SteppedObject*> arrived;
  {
    std::lock_guard<std::mutex> guard(arrivals_mutex_);
    arrived.swap(arrivals_);
    has_arrivals_.store(false, std::memory_order_relaxed);
  }
  for (SteppedObject* object : arrived) {
    members_.insert(object);
  }
}

void PhysicsWorld::startAsyncUpdator() {
  // A clock that runs by itself stops while the world is paused, so the first step after a
  // resume covers one period, not the pause. The clock is the global one, as in every step; the
  // hook holds nothing of the world, since the loop may end after the world has gone.
  members_.getRunner().start(
      update_period_ns_,
      [this](uint64_t elapsed_ns) {
        return worldUpdateCallback(elapsed_ns);
      },
      [](bool paused) {
        getGlobalClock()->setPaused(paused);
      });
}

void PhysicsWorld::stopAsyncUpdator() {
  members_.getRunner().stop();
}

void PhysicsWorld::enableStateReport(bool enabled) {
  std::lock_guard<std::mutex> guard(getMutex());
  if (enabled == report_collector_.isEnabled()) {
    return;
  }
  report_collector_.setEnabled(enabled);
  report_collector_.setReportFrequency(enabled ? kReportsPerSecond : 0, 0);
  if (enabled) {
    report_collector_.restartReportTimer();
  }
}

void PhysicsWorld::updateStateReport() {
  if (report_collector_.isEnabled() && report_collector_.isReportReady()) {
    report_collector_.clearReport();
    members_.writeReport(report_collector_.getWriter());
  }
}

std::string PhysicsWorld::getDebugReport() {
  std::lock_guard<std::mutex> guard(getMutex());
  return report_collector_.getReport();
}

void PhysicsWorld::pause(bool is_paused) {
  PeriodicRunner& runner = members_.getRunner();
  runner.pause_start = 0;
  runner.paused = is_paused;
}

bool PhysicsWorld::isPaused() const {
  return members_.getRunner().paused;
}

void PhysicsWorld::continueForTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "continueForTime: seconds must be finite and not negative, got %g", seconds));
  }
  PeriodicRunner& runner = members_.getRunner();
  // Cancel a running timed run, unpause, and publish the new run's start last, so the runner
  // never pairs the new start with an old period or sees it before the unpause.
  runner.pause_start = 0;
  runner.paused = false;
  runner.pause_period = static_cast<uint64_t>(seconds * 1e9);
  runner.pause_start = PeriodicRunner::steadyNowNanos();
}

void PhysicsWorld::setFrameNumber(uint64_t frame_number) {
  // The runner compares 32-bit counts: frames since the start, held at the largest count.
  const uint64_t start = frames_start_.load();
  const uint64_t counted = frame_number > start ? frame_number - start : 0;
  members_.getRunner().frame_number =
      static_cast<uint32_t>(std::min<uint64_t>(counted, std::numeric_limits<uint32_t>::max()));
}

void PhysicsWorld::continueForFrames(uint32_t frames, uint64_t current_frame) {
  PeriodicRunner& runner = members_.getRunner();
  runner.pause_start = 0;
  runner.paused = false;
  frames_start_ = current_frame;
  runner.frame_number = 0;
  runner.pause_at_frame = frames;
  // Raised last, so the runner never tests an old target or pauses before the unpause above.
  runner.pause_at_frame_pending = true;
}

bool PhysicsWorld::worldUpdateCallback(uint64_t /*elapsed_ns*/) {
  takeArrivals();
  SteppedFailureList failures;
  failures.run(&members_, [this, &failures] {
    members_.updateMembers(failures);
  });
  for (const SteppedFailure& failure : failures.failures()) {
    logUpdateFailure(failure);
  }
  return true;
}

void PhysicsWorld::logUpdateFailure(const SteppedFailure& failure) {
  // One limit per failing member, so one that fails every step cannot hide another.
  common_utils::RateLimitedLog& log = update_error_logs_[failure.source];
  try {
    std::rethrow_exception(failure.error);
  } catch (const std::exception& e) {
    log.logMessage(
        common_utils::Utils::formatString("Exception occurred while updating world: %s", e.what()),
        -2);
  } catch (...) {
    log.logMessage("Exception occurred while updating world", -2);
  }
}

}  // namespace qalt
